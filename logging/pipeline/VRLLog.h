#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/Json.h"

namespace tw {

// One log of the pipeline: a formatted record with the tag it was produced under. Immutable.
// The record is kept as its compact JSON text, not as a parsed tree: logs wait in buffers by the
// thousand while the server is away, and the text takes a fraction of a tree's memory.
class VRLLog {
 public:
  using Date = std::chrono::system_clock::time_point;

  // A new log with a fresh random identifier; source names the component that logged it.
  VRLLog(std::string tag, Date date, const Json& userInfo, std::string source = {});
  // A log read back from the store.
  VRLLog(std::string identifier, std::string tag, Date date, const Json& userInfo);

  const std::string& identifier() const { return identifier_; }
  const std::string& tag() const { return tag_; }
  Date date() const { return date_; }
  // The record, parsed anew on each call. Text that was not valid UTF-8 was replaced when the
  // log was made, so any record can be stored and sent.
  Json userInfo() const;

  // The component that logged it, for the device log's line: no part of the record, so neither
  // stored nor sent (a log read back from the store has none; a record names its module itself
  // where its format has a place for it).
  const std::string& source() const { return source_; }

  // The stored form: compact JSON with "identifier", "tag", "date" (nanoseconds since 1970 UTC)
  // and "userInfo".
  std::string serialized() const;
  // Absent when bytes is not a stored log.
  static std::optional<VRLLog> deserialize(const std::string& bytes);

  friend bool operator==(const VRLLog& a, const VRLLog& b) {
    return a.identifier_ == b.identifier_ && a.tag_ == b.tag_ && a.date_ == b.date_ &&
           a.userInfoText_ == b.userInfoText_;
  }

 private:
  std::string identifier_;
  std::string tag_;
  Date date_;
  std::string userInfoText_;
  std::string source_;
};

}  // namespace tw
