/*
 * Holds the update bookkeeping that is written out as a JSON dictionary and read back from one.
 * That bookkeeping covers the version on trial and its fallback, the bad versions with their
 * reasons, the outcome of the last update, and the newest signed release. Records are stamped with
 * the current UTC wall-clock time. Missing or null keys are read as absent. A key of the wrong
 * type throws std::invalid_argument, so a damaged state is rejected as a whole instead of being
 * half-read.
 */
#include "cache/TWUpdateState.h"

#include <ctime>
#include <stdexcept>

#include "platform/Clock.h"

namespace tw {
namespace {

std::string now() { return TWUpdateState::utcTimestamp(Clock::system().wallNow()); }

std::string textOr(const Json& dictionary, const char* key, const std::string& fallback = {}) {
  auto it = dictionary.find(key);
  // A null value is treated like a missing key and gives the fallback.
  if (it == dictionary.end() || it->is_null()) return fallback;
  if (!it->is_string())
    throw std::invalid_argument(std::string("update state key ") + key + " is not a string");
  return it->get<std::string>();
}

std::optional<std::string> optionalText(const Json& dictionary, const char* key) {
  if (!dictionary.contains(key)) return std::nullopt;
  // A key that is present but null gives an empty string, not absent.
  return textOr(dictionary, key);
}

const Json* dictionaryAt(const Json& dictionary, const char* key) {
  auto it = dictionary.find(key);
  if (it == dictionary.end() || it->is_null()) return nullptr;
  if (!it->is_object())
    throw std::invalid_argument(std::string("update state key ") + key + " is not a dictionary");
  return &*it;
}

}  // namespace

std::string TWUpdateState::utcTimestamp(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  // gmtime_r, the reentrant POSIX form, is used, so calls on several threads do not share a result
  // buffer.
  gmtime_r(&seconds, &utc);
  char stamp[32];
  // The stamp is "YYYY-MM-DDTHH:MM:SSZ", 20 characters, which fits in the buffer.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return stamp;
}

void TWUpdateState::beginTrial(const std::string& version,
                               const std::optional<std::string>& previouslyRunning) {
  // The fallback is taken only when no trial is running. begin("2", "1") followed by begin("3",
  // "2") leaves "3" on trial with "1" as its fallback, the last version that was not on trial.
  if (!trialVersion) fallbackVersion = previouslyRunning;
  trialVersion = version;
}

void TWUpdateState::endTrial() {
  trialVersion.reset();
  fallbackVersion.reset();
}

void TWUpdateState::recordOutcome(const std::string& version, const std::string& result,
                                  const std::string& reason) {
  // Only the latest outcome is kept; each call replaces the previous one.
  lastUpdate = TWUpdateOutcome{version, result, reason, now()};
}

void TWUpdateState::addBadVersion(const std::string& version, const std::string& reason) {
  // Adding a version that is already listed replaces its reason and time.
  badVersions[version] = TWBadVersion{reason, now()};
}

Json TWUpdateState::jsonDictionary() const {
  Json dictionary = Json::object();
  // Absent members are left out of the dictionary, so fromDictionary reads them back as absent.
  if (trialVersion) dictionary["trialVersion"] = *trialVersion;
  if (fallbackVersion) dictionary["fallbackVersion"] = *fallbackVersion;
  if (!badVersions.empty()) {
    Json bad = Json::object();
    for (const auto& [version, record] : badVersions) {
      bad[version] = {{"reason", record.reason}, {"time", record.time}};
    }
    dictionary["badVersions"] = std::move(bad);
  }
  if (lastUpdate) {
    dictionary["lastUpdate"] = {{"version", lastUpdate->version},
                                {"result", lastUpdate->result},
                                {"reason", lastUpdate->reason},
                                {"time", lastUpdate->time}};
  }
  if (newestSigned) {
    dictionary["newestSigned"] = {{"version", newestSigned->version},
                                  {"sequence", static_cast<int64_t>(newestSigned->sequence)}};
  }
  return dictionary;
}

TWUpdateState TWUpdateState::fromDictionary(const Json& dictionary) {
  // Anything that is not a JSON object throws, so a caller gets an exception rather than an empty
  // state.
  if (!dictionary.is_object()) throw std::invalid_argument("update state is not a dictionary");
  TWUpdateState state;
  state.trialVersion = optionalText(dictionary, "trialVersion");
  state.fallbackVersion = optionalText(dictionary, "fallbackVersion");
  if (const Json* bad = dictionaryAt(dictionary, "badVersions")) {
    for (const auto& [version, record] : bad->items()) {
      if (!record.is_object()) throw std::invalid_argument("a bad version record is not a dictionary");
      // A record missing "reason" or "time" gets an empty string for it.
      state.badVersions[version] = TWBadVersion{textOr(record, "reason"), textOr(record, "time")};
    }
  }
  if (const Json* last = dictionaryAt(dictionary, "lastUpdate")) {
    state.lastUpdate = TWUpdateOutcome{textOr(*last, "version"), textOr(*last, "result"),
                                       textOr(*last, "reason"), textOr(*last, "time")};
  }
  if (const Json* newest = dictionaryAt(dictionary, "newestSigned")) {
    auto sequence = newest->find("sequence");
    // The sequence must be present, an integer and not negative, so reading it as uint64_t cannot
    // wrap.
    if (sequence == newest->end() || !sequence->is_number_integer() || sequence->get<int64_t>() < 0)
      throw std::invalid_argument("update state key sequence is not a whole number");
    state.newestSigned = TWSignedRelease{textOr(*newest, "version"), sequence->get<uint64_t>()};
  }
  return state;
}

}  // namespace tw
