/*
 * Builds logs and converts them to and from their stored JSON form. The record is compacted to
 * text once, at construction. serialized() builds the stored object by concatenation, and
 * deserialize() checks each field before rebuilding a log, which has no source.
 */
#include "logging/pipeline/VRLLog.h"

#include "platform/Crypto.h"

namespace tw {

namespace {

// No indentation, non-ASCII kept as is, and invalid UTF-8 replaced by U+FFFD rather than throwing.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// Delegates for the identifier and the record, then sets source, which the other constructor
// leaves empty.
VRLLog::VRLLog(std::string tag, Date date, const Json& userInfo, std::string source)
    : VRLLog(randomUUID(), std::move(tag), date, userInfo) {
  source_ = std::move(source);
}

VRLLog::VRLLog(std::string identifier, std::string tag, Date date, const Json& userInfo)
    : identifier_(std::move(identifier)),
      tag_(std::move(tag)),
      date_(date),
      userInfoText_(compact(userInfo)) {}

Json VRLLog::userInfo() const { return Json::parse(userInfoText_); }

std::string VRLLog::serialized() const {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(date_.time_since_epoch()).count();
  // The keys in the order a JSON object of them is written in, so the stored bytes stay what
  // they always were.
  return R"({"date":)" + std::to_string(nanos) + R"(,"identifier":)" + compact(identifier_) + R"(,"tag":)" +
         compact(tag_) + R"(,"userInfo":)" + userInfoText_ + "}";
}

std::optional<VRLLog> VRLLog::deserialize(const std::string& bytes) {
  // Parsing without exceptions gives a discarded value on bad input, which is not an object and so
  // yields absent.
  const Json stored = Json::parse(bytes, nullptr, false);
  if (!stored.is_object()) {
    return std::nullopt;
  }
  const auto identifier = stored.find("identifier");
  const auto tag = stored.find("tag");
  const auto date = stored.find("date");
  const auto userInfo = stored.find("userInfo");
  // userInfo may be any JSON type, but the other three fields must be present with their types.
  if (identifier == stored.end() || !identifier->is_string() || tag == stored.end() || !tag->is_string() ||
      date == stored.end() || !date->is_number_integer() || userInfo == stored.end()) {
    return std::nullopt;
  }
  // duration_cast truncates to the clock's resolution: with a microsecond clock, 1500 ns becomes 1
  // µs.
  const Date when{std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(date->get<int64_t>()))};
  return VRLLog(identifier->get<std::string>(), tag->get<std::string>(), when, *userInfo);
}

}  // namespace tw
