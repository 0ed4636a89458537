#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/Json.h"

namespace tw {

// A version refused for good: it was rolled back after an unhealthy start (or by hand).
struct TWBadVersion {
  std::string reason;
  std::string time;  // UTC, "2024-05-01T12:00:00Z"
};

// The newest signed version an application has taken, with the sequence its publisher signed into
// it: a signed version below it is refused, so a server cannot take the app back.
struct TWSignedRelease {
  std::string version;
  uint64_t sequence = 0;

  bool operator==(const TWSignedRelease&) const = default;
};

// How the last update of an application ended.
struct TWUpdateOutcome {
  std::string version;
  // "cached" (swapped in, its first start still to come), "started" (started healthy),
  // "rolledBack", "failed" (download aborted or finished with failures), "refused" (never began:
  // a bad version, too little free space, a manifest or signature that did not verify).
  std::string result;
  std::string reason;
  std::string time;

  bool operator==(const TWUpdateOutcome&) const = default;
};

// What the cache remembers about the updates of one application, beside its versions: the version
// on trial (swapped in but not yet started healthy) with the version to go back to, the versions
// refused for good, and the outcome of the last update. Stored in the cache manifest with the
// application it belongs to. Plain data: the application cache guards it with the model lock.
struct TWUpdateState {
  static constexpr const char* kResultCached = "cached";
  static constexpr const char* kResultStarted = "started";
  static constexpr const char* kResultRolledBack = "rolledBack";
  static constexpr const char* kResultFailed = "failed";
  static constexpr const char* kResultRefused = "refused";

  // The running version while its first start is still to prove it healthy.
  std::optional<std::string> trialVersion;
  // The version a failed trial goes back to; absent while on trial: the copy shipped in the bundle.
  std::optional<std::string> fallbackVersion;
  std::map<std::string, TWBadVersion> badVersions;
  std::optional<TWUpdateOutcome> lastUpdate;
  std::optional<TWSignedRelease> newestSigned;

  bool isBad(const std::string& version) const { return badVersions.count(version) > 0; }
  bool empty() const {
    return !trialVersion && !fallbackVersion && badVersions.empty() && !lastUpdate && !newestSigned;
  }

  // Puts version on trial after a swap. A version swapped in over one still on trial keeps that
  // trial's fallback: only a version that started healthy is worth going back to.
  void beginTrial(const std::string& version, const std::optional<std::string>& previouslyRunning);
  void endTrial();
  void recordOutcome(const std::string& version, const std::string& result, const std::string& reason = {});
  void addBadVersion(const std::string& version, const std::string& reason);

  // The manifest form: {"trialVersion", "fallbackVersion", "badVersions": {token: {"reason",
  // "time"}}, "lastUpdate": {"version", "result", "reason", "time"}, "newestSigned": {"version",
  // "sequence"}}, each key only when set.
  Json jsonDictionary() const;
  // Throws std::invalid_argument when a value has the wrong type.
  static TWUpdateState fromDictionary(const Json& dictionary);

  // "YYYY-MM-DDTHH:MM:SSZ".
  static std::string utcTimestamp(std::chrono::system_clock::time_point time);
};

}  // namespace tw
