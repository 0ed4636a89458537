/*
 * Checks how TWPreBundle reads the manifest shipped at www/manifest.json in a bundle folder and
 * passes it to a cache engine. RecordingEngine extends NullCacheEngine, logs each call it receives
 * as a string in arrival order and keeps the arguments of bootstrapCache, so tests can compare
 * both the call sequence and the lists that were registered. A good manifest leads to three calls.
 * A bad bundle or a missing hostname leads only to the upgrade call. The last test reads the
 * manifest from eight threads at once.
 */
#include <gtest/gtest.h>

#include <thread>

#include "cache/TWManifestParser.h"
#include "cache/TWPreBundle.h"
#include "tests/cache/NullCacheEngine.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

// Records what the pre-bundle asks of the engine.
class RecordingEngine final : public test::NullCacheEngine {
 public:
  // Keeps the arguments of bootstrapCache so a test can inspect the resource and mapping lists
  // after the call returns.
  struct Bootstrap {
    std::string version;
    URLList resources;
    URLMappings mappings;
    URLMappings mappingsNoCache;
  };
  // Tests compare this whole vector, so a call that is extra, missing or out of order fails the
  // test.
  std::vector<std::string> calls;
  std::optional<Bootstrap> bootstrap;

  void setCurrentApplication(const std::string& hostname, const std::string& application) override {
    calls.push_back("setCurrentApplication " + hostname + " " + application);
  }
  void bootstrapCache(const std::string& version, const URLList& resources, const URLMappings& mappings,
                      const URLMappings& mappingsNoCache) override {
    calls.push_back("bootstrapCache " + version);
    bootstrap = Bootstrap{version, resources, mappings, mappingsNoCache};
  }
  void upgradeCacheIfNeeded() override { calls.push_back("upgradeCacheIfNeeded"); }
};

// Two versioned files, one cached mapping and one no-cache mapping; every expected list in the
// first test is derived from these values.
constexpr const char* kManifest = R"({"manifest": {
  "versionToken": "v1",
  "urlVersions": {"/A/index.html": "?v1", "/A/a.js": "?h1"},
  "urlMappings": {"/A/": "/A/index.html"},
  "urlMappingsNoCache": {"/A/live": "/A/a.js"}}})";

TEST(TWPreBundleTest, RegistersTheShippedVersionAndItsManifest) {
  TempDir bundle;
  bundle.write("www/manifest.json", kManifest);
  RecordingEngine engine;
  TWPreBundle preBundle(engine, TWManifestParser::sharedInstance(), "h.example", "A", bundle.path());
  preBundle.bootstrapCacheWithPreBundle();

  EXPECT_EQ(engine.calls, (std::vector<std::string>{"setCurrentApplication h.example A", "bootstrapCache v1",
                                                    "upgradeCacheIfNeeded"}));
  ASSERT_TRUE(engine.bootstrap);
  // Each path gets its urlVersions query appended, so "/A/a.js" with "?h1" becomes "/A/a.js?h1".
  // The manifest is listed too, with the version token as its query: "manifest.json?v1".
  EXPECT_EQ(engine.bootstrap->resources,
            (std::vector<std::string>{"/A/a.js?h1", "/A/index.html?v1", "manifest.json?v1"}));
  // Mapping targets are rewritten to their versioned url: "/A/index.html" becomes
  // "/A/index.html?v1", in both the cached and the no-cache lists.
  EXPECT_EQ(engine.bootstrap->mappings, (TWCacheEngineProtocol::URLMappings{{"/A/", "/A/index.html?v1"}}));
  EXPECT_EQ(engine.bootstrap->mappingsNoCache,
            (TWCacheEngineProtocol::URLMappings{{"/A/live", "/A/a.js?h1"}}));
}

TEST(TWPreBundleTest, NothingIsRegisteredFromABadBundleButTheUpgradeStillRuns) {
  struct Case {
    const char* name;
    std::optional<std::string> manifest;  // absent: no file
    std::optional<std::string> hostname;
  };
  // Each case breaks one requirement: the file exists, parses as JSON, is an object, holds a
  // versionToken, and a hostname is given.
  const Case cases[] = {
      {"no manifest file", std::nullopt, "h"},
      {"not JSON", "{\"manifest\": ", "h"},
      {"not an object", "[1, 2]", "h"},
      {"no version token", R"({"manifest": {"urlVersions": {"/A/a.js": "?h"}}})", "h"},
      {"no hostname preference", kManifest, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir bundle;
    if (c.manifest) bundle.write("www/manifest.json", *c.manifest);
    RecordingEngine engine;
    TWPreBundle preBundle(engine, TWManifestParser::sharedInstance(), c.hostname, "A", bundle.path());
    preBundle.bootstrapCacheWithPreBundle();
    // upgradeCacheIfNeeded runs even when nothing was registered, so a bad bundle still lets the
    // existing cache be upgraded.
    EXPECT_EQ(engine.calls, std::vector<std::string>{"upgradeCacheIfNeeded"});
  }
}

TEST(TWPreBundleTest, ConcurrentManifestReadsAllSucceed) {
  TempDir bundle;
  bundle.write("www/manifest.json", kManifest);
  RecordingEngine engine;
  TWPreBundle preBundle(engine, TWManifestParser::sharedInstance(), "h", "A", bundle.path());
  // Each thread writes only its own slot, and every thread is joined before the results are read.
  std::vector<std::optional<Json>> results(8);
  std::vector<std::thread> readers;
  for (auto& result : results) readers.emplace_back([&] { result = preBundle.getManifest(); });
  for (auto& reader : readers) reader.join();
  for (const auto& result : results) {
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["manifest"]["versionToken"], "v1");
  }
}

}  // namespace
}  // namespace tw
