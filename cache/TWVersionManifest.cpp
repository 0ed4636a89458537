/*
 * Parses a published version manifest from raw bytes into a TWVersionManifest. It checks each
 * table's value types and turns the first mismatch into a Corrupt status that names the table and
 * path. Absent or null tables count as empty. Patch offers are read leniently: a malformed table,
 * entry or offer is dropped rather than failing the parse. The sequence is bounded so that it fits
 * a signed 64-bit number.
 */
#include "cache/TWVersionManifest.h"

#include <limits>
#include <optional>

#include "platform/Json.h"

namespace tw {
namespace {

// The object under key, or null when absent; false when present with another type.
bool tableAt(const Json& manifest, const char* key, const Json*& table) {
  // Absent and null both count as no table: table stays null and true is returned, so callers must
  // test table as well as the result.
  table = nullptr;
  auto it = manifest.find(key);
  if (it == manifest.end() || it->is_null()) return true;
  if (!it->is_object()) return false;
  table = &*it;
  return true;
}

// 2^63 − 1, the largest value a signed 64-bit number holds.
constexpr uint64_t kLargestSequence = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

bool isWholeNumber(const Json& value) {
  // Only non-negative integers pass: floats such as 1.5 and negative numbers such as -1 are
  // rejected.
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
}

bool isLowerHexDigest(const std::string& text) {
  // Exactly 64 characters from 0-9 and a-f; upper-case hex is refused.
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<TWPatchOffer> patchOffer(const Json& offer) {
  if (!offer.is_object()) return std::nullopt;
  // A missing, non-string or empty field reads as absent, which drops the whole offer.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = offer.find(key);
    if (it == offer.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
      return std::nullopt;
    return it->get<std::string>();
  };
  auto base = text("base");
  auto path = text("path");
  auto sha256 = text("sha256");
  auto size = offer.find("size");
  if (!base || !path || !sha256 || !isLowerHexDigest(*sha256) || size == offer.end() ||
      !size->is_number_unsigned()) {
    return std::nullopt;
  }
  return TWPatchOffer{std::move(*base), std::move(*path), size->get<uint64_t>(), std::move(*sha256)};
}

}  // namespace

Result<TWVersionManifest> TWVersionManifest::parse(std::string_view bytes) {
  // The third argument turns exceptions off: bad JSON comes back as a discarded value instead of
  // throwing.
  const Json document = Json::parse(bytes, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    return Status::corrupt("the manifest is not JSON");
  }
  auto body = document.find("manifest");
  if (body == document.end() || !body->is_object()) {
    return Status::corrupt("the manifest has no \"manifest\" object");
  }
  TWVersionManifest manifest;
  auto token = body->find("versionToken");
  if (token == body->end() || !token->is_string() || token->get<std::string>().empty()) {
    return Status::corrupt("the manifest has no version token");
  }
  manifest.versionToken = token->get<std::string>();

  const Json* table = nullptr;
  if (!tableAt(*body, "urlVersions", table)) {
    return Status::corrupt("the manifest's urlVersions is not an object");
  }
  if (table) {
    for (const auto& [path, suffix] : table->items()) {
      if (!suffix.is_string()) {
        return Status::corrupt("the manifest's version suffix of " + path + " is not text");
      }
      manifest.urlVersions[path] = suffix.get<std::string>();
    }
  }
  if (!tableAt(*body, "urlSizes", table)) {
    return Status::corrupt("the manifest's urlSizes is not an object");
  }
  if (table) {
    for (const auto& [path, size] : table->items()) {
      if (!isWholeNumber(size)) {
        return Status::corrupt("the manifest's size of " + path + " is not a whole number of bytes");
      }
      manifest.urlSizes[path] = size.get<uint64_t>();
    }
  }
  if (!tableAt(*body, "urlSha256", table)) {
    return Status::corrupt("the manifest's urlSha256 is not an object");
  }
  if (table) {
    for (const auto& [path, digest] : table->items()) {
      if (!digest.is_string() || !isLowerHexDigest(digest.get<std::string>())) {
        return Status::corrupt("the manifest's SHA-256 of " + path + " is not 64 lower-case hex digits");
      }
      manifest.urlSha256[path] = digest.get<std::string>();
    }
  }
  // A urlPatches of the wrong type is skipped rather than refused, unlike the three tables above.
  if (tableAt(*body, "urlPatches", table) && table) {
    for (const auto& [path, offers] : table->items()) {
      if (!offers.is_array()) continue;
      for (const Json& offer : offers) {
        if (auto read = patchOffer(offer)) manifest.urlPatches[path].push_back(std::move(*read));
      }
    }
  }
  if (auto sequence = body->find("sequence"); sequence != body->end() && !sequence->is_null()) {
    // Kept where every reader can hold it: the cache manifest stores it as a signed 64-bit number.
    if (!isWholeNumber(*sequence) || sequence->get<uint64_t>() > kLargestSequence) {
      return Status::corrupt("the manifest's sequence is not a whole number below 2^63");
    }
    manifest.sequence = sequence->get<uint64_t>();
  }
  return manifest;
}

}  // namespace tw
