// Changed files that come as patches, from a plain static host: tidewell-manifest's publication
// with patches from the version before, served by nginx on loopback, cached by the engine. A patch
// that is damaged, made for other bytes or missing leaves the file to come whole; a signed
// version's patches are signed with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "apps/devserver/DevCertificateAuthority.h"
#include "apps/manifest/WebAppPublication.h"
#include "cache/TWBytePatch.h"
#include "cache/TWFileChecksum.h"
#include "platform/AtomicFile.h"
#include "platform/Crypto.h"
#include "platform/Ed25519.h"
#include "tests/cache/CacheServerFixture.h"
#include "tests/cache/CacheTestLog.h"
#include "tests/test_util/NginxServer.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHost = "static.tidewell.test";
constexpr const char* kApp = "A";

// A bundle of more than a hundred KB, as a build writes it: many lines, each a little different.
std::string bundle(int release) {
  std::string text;
  for (int i = 0; text.size() < 120 * 1024; ++i) {
    text += "function f" + std::to_string(i) + "(x) { return x * " + std::to_string(i % 97) + " + '" +
            std::to_string(i * 7919 % 10007) + "'; }\n";
    // Each release edits a few lines.
    if (i % 600 == 0) text += "// release " + std::to_string(release) + " note " + std::to_string(i) + "\n";
  }
  return text;
}

class TWPatchedDownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    caFolder = std::make_unique<TempDir>();
    authority = std::make_unique<DevCertificateAuthority>(caFolder->path(), std::vector<std::string>{kHost});
  }
  static void TearDownTestSuite() {
    authority.reset();
    caFolder.reset();
  }

  void SetUp() override { start(); }
  void TearDown() override { stop(); }

  // A fresh site, nginx and engine, in a folder of their own.
  void start() {
    base = root.path() / ("run-" + std::to_string(++runs));
    nginx = std::make_unique<test::NginxServer>(test::NginxServer::Options{
        site(), base / "nginx", authority->serverCertificateFile(), authority->serverKeyFile(), true});
    seen = 0;
    hostname = std::string(kHost) + ":" + std::to_string(nginx->httpsPort());
    NetworkSettings::setExtraCAFile(authority->caFile());
    NetworkSettings::setResolve(hostname + ":127.0.0.1");
    TWNativeCacheSettings settings;
    settings.applicationSupportDirectory = base / "data";
    settings.bundleDirectory = base / "bundle";
    settings.userDefaults = std::make_shared<UserDefaults>(base / "defaults.json");
    nativeCache = std::make_unique<TWNativeCache>(false, 4, 30, settings);
    engine = std::make_unique<TWNativeCacheEngine>(*nativeCache, [] { return true; });
    log.clear();
    channel = std::make_shared<TWCacheUpdateChannel>([this](const Json& update) { log.add(update); });
    channel->setReady(true);
    engine->setDelegate(channel);
  }

  void stop() {
    if (nativeCache) nativeCache->waitForPendingDeletions();
    engine.reset();
    nativeCache.reset();
    nginx.reset();
    NetworkSettings::setExtraCAFile(std::nullopt);
    NetworkSettings::setResolve(std::nullopt);
  }

  fs::path site() const { return base / "site"; }

  // Publishes files as the app's next version into the site, with patches from the version the
  // site holds (when it holds one); gives the version's token.
  std::string publish(const std::map<std::string, std::string>& files,
                      const std::optional<std::string>& signingKey = std::nullopt) {
    TempDir folder;
    for (const auto& [path, content] : files) folder.write(path, content);
    std::vector<WebAppPatches::EarlierVersion> earlier;
    if (fs::exists(site() / kApp / "manifest.json"))
      earlier.push_back(WebAppPatches::readEarlier(site(), kApp));
    WebAppPublication publication(TWWebAppFolder::read(kApp, folder.path()), signingKey,
                                  WebAppPublication::publishedSequence(site(), kApp), earlier);
    publication.writeTo(site());
    return publication.versionToken();
  }

  Json manifest() const { return Json::parse(readWholeFile(site() / kApp / "manifest.json").value_or("")); }

  // Caches the version the site holds, as the updater asks for it.
  void cacheVersion() {
    const Json document = manifest();
    auto lists = TWManifestParser::sharedInstance().getManifestInfo(&document);
    ASSERT_TRUE(lists);
    const auto events = log.events();
    const size_t finishes = std::count(events.begin(), events.end(), "onfinish");
    engine->startCaching(hostname, kApp, document["manifest"]["versionToken"], lists->urlVersions(),
                         lists->urlMappings(), lists->urlMappingsNoCache(), std::nullopt);
    ASSERT_TRUE(log.waitForFinishes(finishes + 1));
    std::lock_guard settle(nativeCache->context()->modelLock());
  }

  // The versioned path of a file of the version the site holds.
  std::string versioned(const std::string& path) const {
    const std::string absolute = "/" + std::string(kApp) + "/" + path;
    return absolute + manifest()["manifest"]["urlVersions"][absolute].get<std::string>();
  }

  std::optional<std::string> serve(const std::string& pathAndQuery) {
    std::promise<std::optional<TWWebResponse>> answered;
    URLRequest request;
    request.url = "https://" + hostname + pathAndQuery;
    engine->getResourceFromCache(request,
                                 [&](std::optional<TWWebResponse> answer) { answered.set_value(answer); });
    auto answer = answered.get_future().get();
    if (!answer) return std::nullopt;
    return answer->data;
  }

  // The requests nginx answered since the last call, by path (query aside) and bytes sent.
  std::map<std::string, uint64_t> requestsSinceLastLook() {
    const auto all = nginx->requests();
    std::map<std::string, uint64_t> paths;
    for (size_t i = seen; i < all.size(); ++i) {
      paths[all[i].uri.substr(0, all[i].uri.find('?'))] += all[i].bodyBytes;
    }
    seen = all.size();
    return paths;
  }

  static inline std::unique_ptr<TempDir> caFolder;
  static inline std::unique_ptr<DevCertificateAuthority> authority;
  TempDir root;
  fs::path base;
  int runs = 0;
  std::unique_ptr<test::NginxServer> nginx;
  std::string hostname;
  test::UpdateLog log;
  std::shared_ptr<TWCacheUpdateChannel> channel;
  std::unique_ptr<TWNativeCache> nativeCache;
  std::unique_ptr<TWNativeCacheEngine> engine;
  size_t seen = 0;
};

const std::string kStyle = "body { color: #123; }\n";

TEST_F(TWPatchedDownloadTest, AChangedBundleComesAsAPatchOfAFewHundredBytes) {
  test::CacheTestLog cacheLog;
  publish({{"index.html", "<html><head></head><body>one</body></html>"},
           {"js/bundle.js", bundle(1)},
           {"css/site.css", kStyle}});
  cacheVersion();
  ASSERT_TRUE(log.errors().empty()) << log.errors()[0];
  requestsSinceLastLook();

  const std::string token2 = publish({{"index.html", "<html><head></head><body>two</body></html>"},
                                      {"js/bundle.js", bundle(2)},
                                      {"css/site.css", kStyle}});
  const Json offers = manifest()["manifest"]["urlPatches"];
  ASSERT_TRUE(offers.contains("/A/js/bundle.js")) << offers.dump();
  cacheVersion();
  ASSERT_TRUE(log.errors().empty()) << log.errors()[0];
  EXPECT_EQ(engine->getRunningVersionToken(), token2);

  // The bundle and the start page came as patches; the unchanged style sheet not at all.
  const auto asked = requestsSinceLastLook();
  EXPECT_FALSE(asked.count("/A/js/bundle.js")) << testing::PrintToString(asked);
  EXPECT_FALSE(asked.count("/A/index.html")) << testing::PrintToString(asked);
  EXPECT_FALSE(asked.count("/A/css/site.css")) << testing::PrintToString(asked);
  const std::string patchPath = offers["/A/js/bundle.js"][0]["path"];
  ASSERT_TRUE(asked.count(patchPath)) << testing::PrintToString(asked);
  EXPECT_LT(asked.at(patchPath) * 10, bundle(2).size());
  EXPECT_EQ(serve(versioned("js/bundle.js")), bundle(2));
  EXPECT_NE(serve(versioned("index.html")).value_or("").find("two"), std::string::npos);
  EXPECT_TRUE(cacheLog.contains(TWLogLevel::Info, "2 changed files came as patches")) << cacheLog.dump();
}

// What a server can do wrong with a patch, and what the manifest then lists for it.
struct PatchFault {
  const char* name;
  // Changes the site after the version was published; patch is the bundle's patch file.
  std::function<void(const fs::path& patch, Json& offer)> apply;
};

TEST_F(TWPatchedDownloadTest, APatchThatIsDamagedMadeForOtherBytesOrMissingLeavesTheFileToComeWhole) {
  const PatchFault faults[] = {
      {"damaged",
       [](const fs::path& patch, Json&) {
         std::string bytes = readWholeFile(patch).value();
         bytes[bytes.size() / 2] ^= 0x5a;
         ASSERT_TRUE(writeFileAtomically(patch, bytes).isOk());
       }},
      // Listed right (size, SHA-256), but made from other bytes than the base the device holds
      // (the same text, moved): it copies from the wrong places.
      {"made for other bytes",
       [](const fs::path& patch, Json& offer) {
         const std::string other = TWBytePatch::make(bundle(1) + std::string(37, '#'), bundle(2)).value();
         ASSERT_TRUE(writeFileAtomically(patch, other).isOk());
         offer["size"] = other.size();
         offer["sha256"] = sha256Hex(other);
       }},
      // Rebuilds the wrong file: the content hash of the result gives it away.
      {"rebuilds other bytes",
       [](const fs::path& patch, Json& offer) {
         std::string wrong = bundle(2);
         wrong[100] = wrong[100] == 'x' ? 'y' : 'x';
         const std::string other = TWBytePatch::make(bundle(1), wrong).value();
         ASSERT_TRUE(writeFileAtomically(patch, other).isOk());
         offer["size"] = other.size();
         offer["sha256"] = sha256Hex(other);
       }},
      {"missing", [](const fs::path& patch, Json&) { fs::remove(patch); }},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    stop();
    start();
    test::CacheTestLog cacheLog;
    publish({{"js/bundle.js", bundle(1)}, {"css/site.css", kStyle}});
    cacheVersion();
    publish({{"js/bundle.js", bundle(2)}, {"css/site.css", kStyle}});
    Json document = manifest();
    Json& offer = document["manifest"]["urlPatches"]["/A/js/bundle.js"][0];
    fault.apply(site() / offer["path"].get<std::string>().substr(1), offer);
    ASSERT_TRUE(writeFileAtomically(site() / kApp / "manifest.json", document.dump()).isOk());
    requestsSinceLastLook();

    cacheVersion();
    EXPECT_TRUE(log.errors().empty()) << log.errors()[0];
    EXPECT_EQ(engine->getRunningVersionToken(), document["manifest"]["versionToken"]);
    EXPECT_EQ(requestsSinceLastLook().count("/A/js/bundle.js"), 1u);
    EXPECT_EQ(serve(versioned("js/bundle.js")), bundle(2));
    EXPECT_TRUE(
        cacheLog.contains(TWLogLevel::Warning, "for " + versioned("js/bundle.js") + " was not used ("))
        << cacheLog.dump();
  }
}

TEST_F(TWPatchedDownloadTest, ASignedVersionsPatchesAreSignedWithItAndRefusedWhenChanged) {
  const Ed25519KeyPair key = generateEd25519KeyPair();
  publish({{"js/bundle.js", bundle(1)}, {"css/site.css", kStyle}}, key.privateKeyPem);
  TWUpdatePolicy policy;
  policy.publicKey = key.publicKey;
  engine->setUpdatePolicy(policy);
  cacheVersion();
  ASSERT_TRUE(log.errors().empty()) << log.errors()[0];

  // Patched and checked against the signed SHA-256.
  const std::string token2 =
      publish({{"js/bundle.js", bundle(2)}, {"css/site.css", kStyle}}, key.privateKeyPem);
  requestsSinceLastLook();
  cacheVersion();
  ASSERT_TRUE(log.errors().empty()) << log.errors()[0];
  EXPECT_EQ(engine->getRunningVersionToken(), token2);
  EXPECT_FALSE(requestsSinceLastLook().count("/A/js/bundle.js"));
  EXPECT_EQ(serve(versioned("js/bundle.js")), bundle(2));

  // Version 3, its patch entry changed on the server (another patch, listed with its own size and
  // SHA-256): the signature no longer verifies, and nothing of it is fetched.
  publish({{"js/bundle.js", bundle(3)}, {"css/site.css", kStyle}}, key.privateKeyPem);
  Json document = manifest();
  Json& offer = document["manifest"]["urlPatches"]["/A/js/bundle.js"][0];
  const std::string other = TWBytePatch::make(bundle(2), bundle(4)).value();
  ASSERT_TRUE(writeFileAtomically(site() / offer["path"].get<std::string>().substr(1), other).isOk());
  offer["size"] = other.size();
  offer["sha256"] = sha256Hex(other);
  ASSERT_TRUE(writeFileAtomically(site() / kApp / "manifest.json", document.dump()).isOk());
  log.clear();
  requestsSinceLastLook();
  cacheVersion();
  ASSERT_EQ(log.errors().size(), 1u);
  EXPECT_NE(log.errors()[0].find("does not verify with the app's public key"), std::string::npos)
      << log.errors()[0];
  const auto asked = requestsSinceLastLook();
  EXPECT_FALSE(asked.count(offer["path"].get<std::string>())) << testing::PrintToString(asked);
  EXPECT_EQ(engine->getRunningVersionToken(), token2);
}

}  // namespace
}  // namespace tw
