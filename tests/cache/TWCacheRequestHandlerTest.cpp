/*
 * Tests how the cache request handler answers page requests, using the CacheServerFixture. Each
 * test publishes versions to the fixture's server and caches one. It then deletes or damages
 * files, digests or MIME types, holds the model lock, or goes offline, and checks what serve()
 * returns and which requests reach the server. The fixture class adds helpers that find an entry's
 * local file while holding the model lock, and that read or overwrite files as raw bytes. Entry
 * fields are read and written only under the context's model lock, the lock the handler itself
 * takes. The second namespace block adds a first start driven by TWPreBundle.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "cache/TWCacheContext.h"
#include "cache/TWCacheEntry.h"
#include "cache/TWCacheRequestHandler.h"
#include "cache/TWFileChecksum.h"
#include "cache/TWPreBundle.h"
#include "platform/AtomicFile.h"
#include "platform/PropertyList.h"
#include "platform/Xxh3Hasher.h"
#include "tests/cache/CacheServerFixture.h"

namespace tw {
namespace {

using test::CacheServerFixture;

class TWCacheRequestHandlerTest : public CacheServerFixture {
 protected:
  // The cache file of a resource URL of the current application.
  std::filesystem::path cachedFile(const std::string& resourceUrl) {
    // EXPECT_TRUE records a failure without stopping the test, so a missing entry gives an empty
    // path and the later content checks fail, instead of dereferencing a null entry.
    auto entry = engine->requestHandler().getCacheEntry(resourceUrl);
    EXPECT_TRUE(entry) << resourceUrl;
    // The path is built from the entry's fields, which other threads change only under this lock.
    std::lock_guard lock(nativeCache->context()->modelLock());
    return entry ? nativeCache->getLocalFilePath(*entry) : std::filesystem::path();
  }
  static void overwrite(const std::filesystem::path& path, const std::string& content) {
    // trunc replaces every old byte. The temporary stream flushes and closes at the end of the
    // statement, so the file is complete before the next line serves it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }
  static std::string contentOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // A file that is missing or empty yields an empty string. The rvalue str() moves the buffer
    // out rather than copying it.
    return std::move(bytes).str();
  }
};

// Deletion runs first, and its repair rewrites the file. The corrupted pass therefore overwrites a
// file that is present again, and both passes must trigger exactly one fetch.
TEST_F(TWCacheRequestHandlerTest, DeletedOrCorruptedFilesAreHealedFromTheWeb) {
  auto v1 = publish({{"index.html", "<html><head></head></html>"}, {"a.js", "good();"}});
  cacheVersion(*v1);
  const auto aUrl = v1->versionedPath("a.js");
  const auto file = cachedFile(aUrl);

  for (const char* damage : {"deleted", "corrupted"}) {
    SCOPED_TRACE(damage);
    if (std::string(damage) == "deleted") {
      std::filesystem::remove(file);
    } else {
      overwrite(file, "evil();");
    }
    // Clearing the recorded requests makes the count of one below belong to this pass alone.
    server->requests().clear();
    auto answer = serve(aUrl);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->response.statusCode, 200);
    EXPECT_EQ(answer->data, "good();");
    EXPECT_EQ(requestsFor("a.js"), 1u);
    EXPECT_EQ(contentOf(file), "good();");
    const auto request = server->requests().forPath("/A/a.js").at(0);
    // The header uses the format checked in TWCacheResourcesTest, with n/a for the two tokens that
    // were never set.
    EXPECT_EQ(request.header("x-version-tokens"),
              "b-download: n/a ,b-creation: n/a ,t-version: " + v1->versionToken);
  }
}

// An entry's digest is optional. When it is absent or does not match, the file is hashed in full.
// Good content keeps the file and records the right digest. Bad content is fetched again.
TEST_F(TWCacheRequestHandlerTest, AnEntryWithoutADigestIsCheckedByItsContentHashOnceAndGetsOne) {
  auto v1 = publish({{"index.html", "<html><head></head></html>"}, {"a.js", "good();"}});
  cacheVersion(*v1);
  const auto aUrl = v1->versionedPath("a.js");
  const auto file = cachedFile(aUrl);
  auto entry = engine->requestHandler().getCacheEntry(aUrl);
  // Both lambdas take the model lock because the entry object is shared with the handler.
  auto digestOfEntry = [&] {
    std::lock_guard lock(nativeCache->context()->modelLock());
    return entry->localDigest;
  };
  auto setDigest = [&](std::optional<std::string> digest) {
    std::lock_guard lock(nativeCache->context()->modelLock());
    entry->localDigest = std::move(digest);
  };
  // The digest of the exact body the server publishes. Every case below must end with this value.
  const std::string good = Xxh3Hasher::digestOf("good();");
  EXPECT_EQ(digestOfEntry(), good) << "recorded when the download passed its content hash";

  // One row per starting state. Each row sets both the digest and the file, so no row depends on
  // what the previous one left behind.
  struct Case {
    const char* name;
    std::optional<std::string> digest;  // what the entry holds when it is served
    std::string content;                // what its file holds
    bool fromServer;                    // repaired from the server
  } cases[] = {
      {"an older manifest's entry", std::nullopt, "good();", false},
      {"a stale digest", Xxh3Hasher::digestOf("older();"), "good();", false},
      {"an older manifest's entry, damaged", std::nullopt, "evil();", true},
      {"damaged", good, "evil();", true},
  };
  // Trace of "a stale digest": the stored digest is that of "older();", so the fast check fails.
  // Full hashing then finds "good();", so there is no request and the digest becomes good.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setDigest(c.digest);
    overwrite(file, c.content);
    server->requests().clear();
    auto answer = serve(aUrl);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->response.statusCode, 200);
    EXPECT_EQ(answer->data, "good();");
    // Only rows whose file holds "evil();" may reach the server.
    EXPECT_EQ(requestsFor("a.js"), c.fromServer ? 1u : 0u);
    // The digest now matches the file, so the next answer takes the fast check.
    EXPECT_EQ(digestOfEntry(), good);
  }

  // The digest is stored with the entry, for the next start.
  nativeCache->writeCacheManifest();
  // The manifest is a property list converted to JSON. value() throws if the file cannot be read
  // or parsed, which ends the test.
  const auto stored = jsonFromPropertyList(readWholeFile(nativeCache->manifestFilePath()).value()).value();
  // Entries are nested first under the application key, then under the resource URL.
  const auto key = TWNativeCache::keyForHostname(hostname, kApp);
  EXPECT_EQ(stored["cachedEntries"][key]["cachedEntries"][aUrl]["localDigest"], good);
}

// While another thread holds the model lock inside a ReadOnlyStretch, a request from a third
// thread is answered. Once the stretch ends and the lock is still held, the request blocks until
// the lock is released.
TEST_F(TWCacheRequestHandlerTest, APageRequestIsAnsweredWhileTheModelIsOnlyReadAndWaitsWhileItMayChange) {
  using namespace std::chrono_literals;
  auto v1 = publish({{"index.html", "<html><head></head></html>"}, {"a.js", "good();"}});
  cacheVersion(*v1);
  const auto aUrl = v1->versionedPath("a.js");
  // std::launch::async runs serve() on its own thread, so this thread can keep holding the lock.
  auto serveElsewhere = [&] { return std::async(std::launch::async, [&] { return serve(aUrl); }); };
  std::future<std::optional<TWWebResponse>> waiting;
  {
    // Another thread holds the model, as the engine does around a manifest write.
    std::lock_guard holder(nativeCache->context()->modelLock());
    {
      // The stretch lasts until the end of this block and marks the held model as only being read.
      TWModelLock::ReadOnlyStretch writing(nativeCache->context()->modelLock());
      auto answer = serveElsewhere();
      ASSERT_EQ(answer.wait_for(30s), std::future_status::ready) << "the request waited for the write";
      auto served = answer.get();
      ASSERT_TRUE(served);
      EXPECT_EQ(served->data, "good();");
    }
    // The future is stored outside the lock's block. A temporary's destructor would wait for the
    // blocked request while this thread still held the lock, and the test would never end.
    waiting = serveElsewhere();
    // A timeout here shows the request is still blocked behind the lock.
    EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout) << "served while the model could change";
  }
  // The holder has been released, so the blocked request can finish.
  auto served = waiting.get();
  ASSERT_TRUE(served);
  EXPECT_EQ(served->data, "good();");
}

// A server body that fails the content hash is never written or served. The answer is a 404 that
// still carries the type derived from the extension.
TEST_F(TWCacheRequestHandlerTest, AFailedRepairAnswers404AndNeverServesTheBadDownload) {
  auto v1 = publish({{"index.html", "<html><head></head></html>"}, {"a.js", "good();"}});
  cacheVersion(*v1);
  const auto aUrl = v1->versionedPath("a.js");
  const auto file = cachedFile(aUrl);
  std::filesystem::remove(file);

  // The fault makes the server send a different body for this path only.
  server->faults().set("/A/a.js", DevFault::wrongBody("tampered();"));
  auto refused = serve(aUrl);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->response.statusCode, 404);
  EXPECT_EQ(refused->response.headers.at("Content-Type"), "text/javascript");
  EXPECT_FALSE(refused->data);
  // The rejected body must leave no file behind.
  EXPECT_FALSE(std::filesystem::exists(file));

  // With the fault cleared, the same missing file is repaired on the next request.
  server->faults().clear();
  auto healed = serve(aUrl);
  ASSERT_TRUE(healed);
  EXPECT_EQ(healed->response.statusCode, 200);
  EXPECT_EQ(healed->data, "good();");
}

// A resource whose version query is its content hash can be restored from the pre-bundle while
// offline.
TEST_F(TWCacheRequestHandlerTest, AMissingFileIsCopiedFromThePreBundleWithoutTheNetwork) {
  const std::string shipped = "shipped();";
  // The query part of the URL is this hash, which lets the bundled file stand for the resource.
  const std::string hash = TWFileChecksum::contentHashOfData(shipped);
  std::filesystem::create_directories(root.path() / "bundle" / "www");
  std::ofstream(root.path() / "bundle" / "www" / "a.js") << shipped;

  // The server's version 1 holds the same a.js: caching it copies the file from the bundle.
  auto v1 = publish({{"index.html", "<html><head></head></html>"}, {"a.js", shipped}});
  engine->setCurrentApplication(hostname, kApp);
  // The arguments are a version token, the resource list, and the URL mappings, with the alias /A/
  // pointing at a.js.
  engine->bootstrapCache("p1", {"/A/a.js?" + hash}, {{"/A/", "/A/a.js?" + hash}}, {});
  cacheVersion(*v1);
  EXPECT_TRUE(log.errors().empty());
  // No request for a.js shows that caching v1 copied the file from the bundle.
  EXPECT_EQ(requestsFor("a.js"), 0u);

  const auto aUrl = "/A/a.js?" + hash;
  const auto file = cachedFile(aUrl);
  ASSERT_EQ(contentOf(file), shipped);
  std::filesystem::remove(file);
  // Offline, a repair can only come from the bundle.
  online = false;
  server->requests().clear();
  auto answer = serve(aUrl);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->response.statusCode, 200);
  EXPECT_EQ(answer->data, shipped);
  EXPECT_EQ(server->requests().count(), 0u);
  EXPECT_EQ(contentOf(file), shipped);
  auto entry = engine->requestHandler().getCacheEntry(aUrl);
  std::lock_guard lock(nativeCache->context()->modelLock());
  EXPECT_EQ(entry->status, TWResourceStatus::Cached);
  // The entry points at the copy in the cache, not at the bundle file.
  EXPECT_FALSE(entry->preBundled);
}

TEST_F(TWCacheRequestHandlerTest, BundleFilesThatCannotBeReadOrLeaveWwwAnswer404) {
  std::filesystem::create_directories(root.path() / "bundle" / "www");
  std::ofstream(root.path() / "bundle" / "secret.txt") << "outside www";
  engine->setCurrentApplication(hostname, kApp);
  // The three resources are a missing file, a plain parent-directory escape, and a percent-encoded
  // one.
  engine->bootstrapCache("p1", {"/A/missing.css?h1", "/A/../secret.txt?h2", "/A/%2e%2e/secret.txt?h3"},
                         {{"/A/", "/A/missing.css?h1"}}, {});
  for (const char* resource : {"/A/missing.css?h1", "/A/../secret.txt?h2"}) {
    SCOPED_TRACE(resource);
    auto answer = serve(resource);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->response.statusCode, 404);
    EXPECT_FALSE(answer->data);
  }
  // Requested with the escapes decoded, the encoded name is no key of the cache.
  EXPECT_FALSE(serve("/A/%2e%2e/secret.txt?h3"));
  // The 404 for a missing file still carries the type derived from its extension.
  auto css = serve("/A/missing.css?h1");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->response.headers.at("Content-Type"), "text/css");
}

// An empty MIME type is derived again from the extension and the manifest is written once. The
// stored manifest hash changes on the first request and stays the same on the second.
TEST_F(TWCacheRequestHandlerTest, AMissingMimeTypeIsHealedAndSavedOnce) {
  auto v1 = publish({{"index.html", "<html><head></head></html>"}, {"a.js", "good();"}});
  cacheVersion(*v1);
  const auto aUrl = v1->versionedPath("a.js");
  auto entry = engine->requestHandler().getCacheEntry(aUrl);
  ASSERT_TRUE(entry);
  {
    std::lock_guard lock(nativeCache->context()->modelLock());
    entry->mimeType = "";
    // The write happens before hashBefore is read, so any later change in the hash comes from the
    // repair alone.
    nativeCache->writeCacheManifest();  // the stored model lacks the type too
  }
  const auto hashBefore = defaults->stringForKey(TWNativeCache::kManifestHashKey);
  auto answer = serve(aUrl);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->response.headers.at("Content-Type"), "text/javascript");
  const auto hashAfter = defaults->stringForKey(TWNativeCache::kManifestHashKey);
  EXPECT_NE(hashAfter, hashBefore);
  ASSERT_TRUE(serve(aUrl));
  // An unchanged hash shows the second request did not write the manifest again.
  EXPECT_EQ(defaults->stringForKey(TWNativeCache::kManifestHashKey), hashAfter);
}

// A type an entry got before the shell's table knew its extension is looked up again.
TEST_F(TWCacheRequestHandlerTest, AnUnknownTypeTheTableNowKnowsIsHealed) {
  // The .mjs file must end up served as text/javascript.
  auto v1 = publish({{"index.html", "<html><head></head></html>"}, {"main.mjs", "export default 1;"}});
  cacheVersion(*v1);
  const auto moduleUrl = v1->versionedPath("main.mjs");
  auto entry = engine->requestHandler().getCacheEntry(moduleUrl);
  ASSERT_TRUE(entry);
  {
    std::lock_guard lock(nativeCache->context()->modelLock());
    entry->mimeType = "*/*";
  }
  auto answer = serve(moduleUrl);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->response.headers.at("Content-Type"), "text/javascript");
}

// What an earlier version left in the pool is no part of what a signed app runs.
TEST_F(TWCacheRequestHandlerTest, ASignedAppIsServedFromTheVersionItRunsAlone) {
  // v1's old.js stays in the pool after v2 is cached, so it is still intercepted until the
  // signed-only policy is set.
  auto v1 = publish({{"index.html", "<html><head></head><p>1</p></html>"}, {"old.js", "old();"}});
  cacheVersion(*v1);
  auto v2 = publish({{"index.html", "<html><head></head><p>2</p></html>"}});
  cacheVersion(*v2);
  ASSERT_EQ(engine->getRunningVersionToken(), v2->versionToken);
  // interceptRequest takes the full URL built by url(); serve() takes the path.
  const std::string oldScript = url(v1->versionedPath("old.js"));
  EXPECT_TRUE(engine->interceptRequest(oldScript));

  TWUpdatePolicy policy;
  // Any non-empty key switches to signed versions only. Its validity is not checked here.
  policy.publicKey = "a publisher's key";
  engine->setUpdatePolicy(policy);
  EXPECT_TRUE(engine->servesSignedVersionsOnly());
  EXPECT_FALSE(engine->interceptRequest(oldScript));
  EXPECT_FALSE(serve(v1->versionedPath("old.js")));
  URLRequest request;
  request.url = oldScript;
  EXPECT_FALSE(engine->getStoredResource(request));
  // The version it runs is served as before.
  auto start = serve("/A/index.html");
  ASSERT_TRUE(start);
  EXPECT_NE(start->data.value_or("").find("<p>2</p>"), std::string::npos);
}

// A no-cache alias is fetched from the network while online. On a server error, or offline, it
// falls back to the cached target. Once the target's file is gone offline, nothing is served.
TEST_F(TWCacheRequestHandlerTest, NoCacheAliasesComeFromTheNetworkWhileOnline) {
  DevPublishOptions options;
  // The alias "live" maps to a.js and is published with its own body, so each answer shows which
  // source served it.
  options.urlMappingsNoCache = {{"live", "a.js"}};
  auto v1 = publish({{"index.html", "<html><head></head></html>"}, {"a.js", "kept();"}, {"live", "fresh();"}},
                    options);
  cacheVersion(*v1);
  ASSERT_TRUE(log.errors().empty());

  auto fresh = serve("/A/live");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->response.statusCode, 200);
  EXPECT_EQ(fresh->data, "fresh();");

  // With a 500 answer the handler serves the target's cached file, not the error page.
  server->faults().set("/A/live", DevFault::withStatus(500, "server error page"));
  auto fallback = serve("/A/live");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->data, "kept();");  // an error answer is not served as the alias

  online = false;
  auto offline = serve("/A/live");
  ASSERT_TRUE(offline);
  EXPECT_EQ(offline->data, "kept();");
  std::filesystem::remove(cachedFile(v1->versionedPath("a.js")));
  // Offline with no target file left, serve() returns nothing.
  EXPECT_FALSE(serve("/A/live"));
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

// On a first start without network, the pre-bundle's manifest.json alone makes the app servable.
// Neither the start page nor the hashed script reaches the server.
TEST_F(TWCacheRequestHandlerTest, AFirstStartWithoutNetworkServesTheShippedCopy) {
  const std::string page = "<html><head></head><body>shipped</body></html>";
  const std::string script = "shipped();";
  const std::string scriptHash = TWFileChecksum::contentHashOfData(script);
  std::filesystem::create_directories(root.path() / "bundle" / "www" / "js");
  std::ofstream(root.path() / "bundle" / "www" / "index.html") << page;
  std::ofstream(root.path() / "bundle" / "www" / "js" / "a.js") << script;
  // index.html is versioned by the token s1, a.js by its content hash, and /A/ is an alias for
  // index.html.
  const Json manifest = {{"manifest",
                          {{"versionToken", "s1"},
                           {"urlVersions", {{"/A/index.html", "?s1"}, {"/A/js/a.js", "?" + scriptHash}}},
                           {"urlMappings", {{"/A/", "/A/index.html"}}}}}};
  std::ofstream(root.path() / "bundle" / "www" / "manifest.json") << manifest.dump();
  online = false;

  TWPreBundle preBundle(*engine, TWManifestParser::sharedInstance(), hostname, kApp, root.path() / "bundle");
  preBundle.bootstrapCacheWithPreBundle();
  // Exactly one status, with value 1, is logged by the bootstrap.
  EXPECT_EQ(log.statuses(), std::vector<int64_t>{1});
  EXPECT_EQ(nativeCache->currentApplication(), TWNativeCache::keyForHostname(hostname, kApp));

  EXPECT_TRUE(engine->interceptRequest(url("/A/")));
  // The alias resolves to index.html's bundled copy with type text/html.
  auto start = serve("/A/");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->response.statusCode, 200);
  EXPECT_EQ(start->data, page);
  EXPECT_EQ(start->response.headers.at("Content-Type"), "text/html");
  auto code = serve("/A/js/a.js?" + scriptHash);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->data, script);
  EXPECT_EQ(server->requests().count(), 0u);
}

}  // namespace
}  // namespace tw
