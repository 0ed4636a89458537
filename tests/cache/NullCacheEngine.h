/*
 * Implements every call of TWCacheEngineProtocol as an empty body or a fixed "nothing" answer, so
 * a test double can derive from it and override only what its test checks. Calls that take a
 * completion run it before returning, so no test has to wait on them.
 */
#pragma once

#include "cache/TWCacheEngineProtocol.h"

namespace tw::test {

// A cache engine that holds nothing and does nothing: the base of test doubles that record or
// answer only the calls their test is about.
class NullCacheEngine : public TWCacheEngineProtocol {
 public:
  void startCaching(const std::string&, const std::string&, const std::string&, const URLList&,
                    const URLMappings&, const std::optional<URLMappings>&,
                    const std::optional<Json>&) override {}
  void switchToVersion(const std::string&, const std::string&, const std::string&) override {}
  void setCurrentApplication(const std::string&, const std::string&) override {}
  void bootstrapCache(const std::string&, const URLList&, const URLMappings&, const URLMappings&) override {}
  // Returns the same fixed token on every call, whatever was started or switched to.
  std::string getRunningVersionToken() override { return "n/a"; }
  void readNewestSignedManifest(const std::string&, const std::string&,
                                SignedManifestCompletion completion) override {
    // Answers at once with no manifest and the text "no server", so no test ever waits on a
    // network read.
    completion({std::nullopt, "no server", true});
  }
  bool interceptRequest(const std::string&) override { return false; }
  void getResourceFromCache(const URLRequest&, ResponseCompletion completion) override {
    // Every lookup answers a miss at once, in line with interceptRequest refusing every url.
    completion(std::nullopt);
  }
  std::filesystem::path getLocalFilePath(const TWCacheEntry&) const override { return {}; }
  void upgradeCacheIfNeeded() override {}
  void setUpdatePolicy(const TWUpdatePolicy&) override {}
  std::optional<std::string> versionOnTrial() override { return std::nullopt; }
  bool runningVersionHolds(const std::string&) override { return false; }
  void confirmHealthyStart(const std::string&) override {}
  std::optional<TWRollback> rollBackUnhealthyStart(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  // Always null: setDelegate drops what it is given, so nothing set there can be read back here.
  std::shared_ptr<TWCacheListenerDelegate> delegate() const override { return nullptr; }
  void setDelegate(std::weak_ptr<TWCacheListenerDelegate>) override {}
};

}  // namespace tw::test
