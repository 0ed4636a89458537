#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/Json.h"

namespace tw {

// One log of the pipeline: a formatted record with the tag it was produced under. Immutable.
class VRLLog {
 public:
  using Date = std::chrono::system_clock::time_point;

  // A new log with a fresh random identifier.
  VRLLog(std::string tag, Date date, Json userInfo);
  // A log read back from the store.
  VRLLog(std::string identifier, std::string tag, Date date, Json userInfo);

  const std::string& identifier() const { return identifier_; }
  const std::string& tag() const { return tag_; }
  Date date() const { return date_; }
  const Json& userInfo() const { return userInfo_; }

  // The stored form: compact JSON with "identifier", "tag", "date" (nanoseconds since 1970 UTC)
  // and "userInfo". Text that is not valid UTF-8 is replaced rather than rejected, so any record
  // can be stored.
  std::string serialized() const;
  // Absent when bytes is not a stored log.
  static std::optional<VRLLog> deserialize(const std::string& bytes);

  friend bool operator==(const VRLLog& a, const VRLLog& b) {
    return a.identifier_ == b.identifier_ && a.tag_ == b.tag_ && a.date_ == b.date_ &&
           a.userInfo_ == b.userInfo_;
  }

 private:
  std::string identifier_;
  std::string tag_;
  Date date_;
  Json userInfo_;
};

}  // namespace tw
