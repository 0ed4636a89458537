#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "apps/devserver/DevServer.h"
#include "platform/Crypto.h"
#include "platform/Ed25519.h"
#include "platform/Gzip.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

class DevServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site.write("index.html", "<html><head><title>t</title></head><body></body></html>");
    site.write("js/a.js", "abc");
    site.write("img/logo.png", std::string("\x89PNG\r\n", 6));
    DevServerOptions options;
    options.root = state.path() / "root";
    options.requestLogFile = state.path() / "requests.log";
    options.hostNames = {"app.test"};
    server = std::make_unique<DevServer>(options);
    server->start();
  }

  std::unique_ptr<httplib::SSLClient> client() const {
    auto c = std::make_unique<httplib::SSLClient>("localhost", server->port());
    c->set_ca_cert_path(server->caFile().string());
    c->enable_server_certificate_verification(true);
    return c;
  }

  TempDir state;
  TempDir site;
  std::unique_ptr<DevServer> server;
};

TEST_F(DevServerTest, PublishesManifestWithContentHashesAndVersionToken) {
  auto version = server->publish("MyApp", site.path());
  const std::string& token = version->versionToken;
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(token.find('='), std::string::npos);

  auto c = client();
  ASSERT_TRUE(c->is_valid());
  auto manifestResponse = c->Get("/MyApp/manifest.json?" + token);
  ASSERT_TRUE(manifestResponse);
  ASSERT_EQ(manifestResponse->status, 200);
  // Served compactly, as a static host serves a published manifest.
  EXPECT_NE(manifestResponse->body.find("\"versionToken\":\"" + token + "\""), std::string::npos);
  auto manifest = nlohmann::json::parse(manifestResponse->body)["manifest"];
  EXPECT_EQ(manifest["versionToken"], token);
  EXPECT_EQ(manifest["urlVersions"]["/MyApp/js/a.js"], "?kAFQmDzST7DWlj99KOF_cg");  // MD5 of "abc"
  EXPECT_EQ(manifest["urlVersions"]["/MyApp/index.html"], "?" + token);
  EXPECT_EQ(manifest["urlVersions"]["/MyApp/manifest.json"], "?" + token);
  EXPECT_EQ(manifest["urlVersions"]["/MyApp/moduleservices/moduleinfo"], "?" + token);
  // Every file is an alias of itself, and the app's folder of its start page.
  EXPECT_EQ(manifest["urlMappings"], (nlohmann::json{{"/MyApp/", "/MyApp/index.html"},
                                                     {"/MyApp/index.html", "/MyApp/index.html"},
                                                     {"/MyApp/js/a.js", "/MyApp/js/a.js"},
                                                     {"/MyApp/img/logo.png", "/MyApp/img/logo.png"}}));
  EXPECT_EQ(manifest["urlMappingsNoCache"], nlohmann::json::object());

  auto start = c->Get(version->startPagePath());
  ASSERT_TRUE(start);
  EXPECT_EQ(start->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(start->body.find("TWManifestLoader.indexVersionToken = \"" + token + "\""), std::string::npos);
  EXPECT_LT(start->body.find("<head>"), start->body.find("indexVersionToken"));

  auto moduleInfo = c->Get("/MyApp/moduleservices/moduleinfo?" + token);
  ASSERT_TRUE(moduleInfo);
  EXPECT_NE(moduleInfo->body.find("\"versionToken\":\"" + token + "\""), std::string::npos);

  // Each file's size as served, so the shell can tell whether a version fits before fetching it.
  EXPECT_EQ(manifest["urlSizes"]["/MyApp/js/a.js"], 3);
  EXPECT_EQ(manifest["urlSizes"]["/MyApp/index.html"], start->body.size());
  EXPECT_EQ(manifest["urlSizes"]["/MyApp/moduleservices/moduleinfo"], moduleInfo->body.size());

  struct Case {
    std::string path;
    std::string type;
    std::string body;
  };
  for (const Case& item :
       {Case{"/MyApp/js/a.js?kAFQmDzST7DWlj99KOF_cg", "text/javascript; charset=utf-8", "abc"},
        Case{"/MyApp/img/logo.png", "image/png", std::string("\x89PNG\r\n", 6)}}) {
    auto response = c->Get(item.path);
    ASSERT_TRUE(response) << item.path;
    EXPECT_EQ(response->status, 200) << item.path;
    EXPECT_EQ(response->get_header_value("Content-Type"), item.type) << item.path;
    EXPECT_EQ(response->body, item.body) << item.path;
  }
  auto missing = c->Get("/MyApp/nothing.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(DevServerTest, SignsWhatItPublishesWhenGivenAKey) {
  const Ed25519KeyPair key = generateEd25519KeyPair();
  DevPublishOptions options;
  options.signingKeyPem = key.privateKeyPem;
  auto version = server->publish("MyApp", site.path(), options);
  auto c = client();
  auto manifest = c->Get("/MyApp/manifest.json?" + version->versionToken);
  auto signature = c->Get("/MyApp/manifest.json.sig?" + version->versionToken);
  ASSERT_TRUE(manifest && signature);
  ASSERT_EQ(signature->status, 200);
  // Over the manifest's exact bytes as served.
  EXPECT_TRUE(verifyEd25519(key.publicKey, manifest->body, signature->body));
  const auto digests = nlohmann::json::parse(manifest->body)["manifest"]["urlSha256"];
  EXPECT_EQ(digests["/MyApp/js/a.js"], sha256Hex("abc"));
  EXPECT_EQ(digests["/MyApp/index.html"], sha256Hex(c->Get(version->startPagePath())->body));

  // An unsigned version has no signature to serve, and no digests.
  auto plain = server->publish("MyApp", site.path());
  EXPECT_EQ(c->Get("/MyApp/manifest.json.sig?" + plain->versionToken)->status, 404);
  EXPECT_FALSE(plain->manifest["manifest"].contains("urlSha256"));
  options.signingKeyPem = "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n";
  EXPECT_THROW(server->publish("MyApp", site.path(), options), std::runtime_error);
}

TEST_F(DevServerTest, KeepsServingOlderVersionsBesideTheNewest) {
  site.write("js/a.js", "one");
  auto first = server->publish("MyApp", site.path());
  site.write("js/a.js", "two");
  auto second = server->publish("MyApp", site.path());
  ASSERT_NE(first->versionToken, second->versionToken);

  auto c = client();
  ASSERT_TRUE(c->is_valid());
  EXPECT_EQ(c->Get(first->versionedPath("js/a.js"))->body, "one");
  EXPECT_EQ(c->Get(second->versionedPath("js/a.js"))->body, "two");
  EXPECT_EQ(c->Get("/MyApp/js/a.js")->body, "two");
  auto oldManifest = nlohmann::json::parse(c->Get("/MyApp/manifest.json?" + first->versionToken)->body);
  EXPECT_EQ(oldManifest["manifest"]["versionToken"], first->versionToken);
  auto newest = nlohmann::json::parse(c->Get("/MyApp/manifest.json")->body);
  EXPECT_EQ(newest["manifest"]["versionToken"], second->versionToken);
  EXPECT_EQ(server->catalog().versions("MyApp").size(), 2u);
}

TEST_F(DevServerTest, SendsFilesAsTheyAreWhateverEncodingTheClientAccepts) {
  auto version = server->publish("MyApp", site.path());
  auto c = client();
  ASSERT_TRUE(c->is_valid());
  for (const char* accepted : {"br", "gzip, deflate", "deflate, gzip, br, zstd"}) {
    auto response = c->Get("/MyApp/js/a.js", {{"Accept-Encoding", accepted}});
    ASSERT_TRUE(response) << accepted;
    EXPECT_FALSE(response->has_header("Content-Encoding")) << accepted;
    EXPECT_EQ(response->get_header_value("Content-Length"), "3") << accepted;
    EXPECT_EQ(response->body, "abc") << accepted;
  }
}

TEST_F(DevServerTest, KeepsTheAliasesTheFolderDeclaresInItsOwnManifest) {
  // The folder's manifest names an old version of its target: only the alias and the path count.
  site.write("manifest.json", R"({"manifest": {"versionToken": "old",
      "urlMappings": {"/MyApp/home": "/MyApp/index.html?old", "/MyApp/js/a.js": "/MyApp/js/a.js"},
      "urlMappingsNoCache": {"/MyApp/live.js": "/MyApp/js/a.js"}}})");
  site.write("live.js", "fetched while online");
  auto version = server->publish("MyApp", site.path());
  const auto& manifest = version->manifest["manifest"];
  const nlohmann::json everyFile = {{"/MyApp/", "/MyApp/index.html"},
                                    {"/MyApp/index.html", "/MyApp/index.html"},
                                    {"/MyApp/js/a.js", "/MyApp/js/a.js"},
                                    {"/MyApp/img/logo.png", "/MyApp/img/logo.png"}};
  nlohmann::json expected = everyFile;
  expected["/MyApp/home"] = "/MyApp/index.html";
  // The no-cache alias takes its path out of the cached table, though a file has that path.
  EXPECT_EQ(manifest["urlMappings"], expected);
  EXPECT_EQ(manifest["urlMappingsNoCache"], (nlohmann::json{{"/MyApp/live.js", "/MyApp/js/a.js"}}));
  EXPECT_FALSE(version->files.count("manifest.json"));  // never served as a file of the app

  // Aliases given when publishing win over the declared ones.
  DevPublishOptions options;
  options.urlMappings = {{"start", "index.html"}, {"js/a.js", "img/logo.png"}};
  auto given = server->publish("MyApp", site.path(), options);
  expected = everyFile;
  expected["/MyApp/live.js"] = "/MyApp/live.js";
  expected["/MyApp/start"] = "/MyApp/index.html";
  expected["/MyApp/js/a.js"] = "/MyApp/img/logo.png";
  EXPECT_EQ(given->manifest["manifest"]["urlMappings"], expected);
  EXPECT_EQ(given->manifest["manifest"]["urlMappingsNoCache"], nlohmann::json::object());
  EXPECT_NE(given->versionToken, version->versionToken);  // other aliases, another version
}

TEST_F(DevServerTest, DescribingAFolderGivesATokenOfItsContentAlone) {
  auto first = DevWebAppCatalog::describe("MyApp", site.path());
  auto again = DevWebAppCatalog::describe("MyApp", site.path());
  EXPECT_EQ(first.versionToken, again.versionToken);
  EXPECT_EQ(first.manifest, again.manifest);
  EXPECT_TRUE(server->catalog().versions("MyApp").empty());  // nothing was published

  site.write("js/a.js", "changed");
  auto changed = DevWebAppCatalog::describe("MyApp", site.path());
  EXPECT_NE(changed.versionToken, first.versionToken);
  EXPECT_EQ(changed.manifest["manifest"]["urlVersions"]["/MyApp/js/a.js"],
            "?" + changed.files.at("js/a.js").contentHash);
  // Published, the folder is the same version as described: republishing what an app ships
  // is no update.
  EXPECT_EQ(server->publish("MyApp", site.path())->versionToken, changed.versionToken);
  EXPECT_EQ(server->publish("MyApp", site.path())->versionToken, changed.versionToken);
}

TEST_F(DevServerTest, LogPingClientSettingsAndOtlpEndpoints) {
  server->setLoggerApiKey("key-1");
  auto c = client();
  ASSERT_TRUE(c->is_valid());
  auto settings = c->Get("/MyApp/moduleservices/clientsettingsinfo");
  ASSERT_TRUE(settings);
  EXPECT_EQ(nlohmann::json::parse(settings->body)["clientSettings"]["LoggerApiKey"], "key-1");

  struct Case {
    std::string path;
    httplib::Headers headers;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"/MyApp/moduleservices/log?clientTimeInMillis=1500", {}, R"([{"m":"x"}])", 200},
      {"/MyApp/moduleservices/log", {}, "not json", 400},
      {"/MyApp/v1/logs", {}, R"({"resourceLogs":[]})", 401},
      {"/MyApp/v1/logs", {{"api-key", "other"}}, R"({"resourceLogs":[]})", 403},
      {"/MyApp/v1/logs", {{"api-key", "key-1"}}, R"({"resourceLogs":[]})", 200},
      {"/v1/logs", {}, R"({"resourceLogs":[]})", 200},  // a collector asks for no key
      {"/v1/logs", {}, "[]", 400},
  };
  for (const Case& item : cases) {
    auto response = c->Post(item.path.c_str(), item.headers, item.body, "application/json");
    ASSERT_TRUE(response) << item.path;
    EXPECT_EQ(response->status, item.status) << item.path << " " << item.body;
  }
  auto ping = c->Get("/MyApp/moduleservices/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
}

TEST_F(DevServerTest, DecodesGzipRequestBodies) {
  server->setLoggerApiKey("key-1");
  auto c = client();
  ASSERT_TRUE(c->is_valid());
  const std::string json =
      R"({"resourceLogs":[{"scopeLogs":[{"logRecords":[{"body":{"stringValue":"x"}}]}]}]})";
  auto response = c->Post("/MyApp/v1/logs", {{"api-key", "key-1"}, {"Content-Encoding", "gzip"}},
                          gzipCompress(json), "application/json");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  auto recorded = server->requests().forPath("/MyApp/v1/logs");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].body, json);
  EXPECT_EQ(recorded[0].header("Content-Encoding"), "gzip");
}

TEST_F(DevServerTest, RecordsEveryRequestInMemoryAndInTheFile) {
  auto c = client();
  ASSERT_TRUE(c->is_valid());
  ASSERT_TRUE(c->Post("/MyApp/moduleservices/log?clientTimeInMillis=42", {{"tidewell-device-uuid", "D-1"}},
                      "[1,2]", "application/json"));
  auto recorded = server->requests().forPath("/MyApp/moduleservices/log");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].query, "clientTimeInMillis=42");
  EXPECT_EQ(recorded[0].header("TIDEWELL-DEVICE-UUID"), "D-1");
  EXPECT_EQ(recorded[0].host(), "localhost");
  EXPECT_EQ(recorded[0].body, "[1,2]");
  EXPECT_FALSE(recorded[0].header("REMOTE_ADDR"));

  auto line = nlohmann::json::parse(state.read("requests.log"));
  EXPECT_EQ(line["path"], "/MyApp/moduleservices/log");
  EXPECT_EQ(line["body"], "[1,2]");
}

TEST_F(DevServerTest, InjectedFaults) {
  server->publish("MyApp", site.path());
  auto c = client();
  ASSERT_TRUE(c->is_valid());

  server->faults().set("/MyApp/js/a.js", DevFault::withStatus(503, "busy").only(1));
  auto failed = c->Get("/MyApp/js/a.js");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 503);
  EXPECT_EQ(failed->body, "busy");
  EXPECT_EQ(c->Get("/MyApp/js/a.js")->body, "abc");  // used up after one request

  server->faults().set("/MyApp/js/a.js", DevFault::retryAfter(503, "2").only(1));
  auto busy = c->Get("/MyApp/js/a.js");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->get_header_value("Retry-After"), "2");

  server->faults().set("/MyApp/js/a.js", DevFault::wrongBody("wrong"));
  EXPECT_EQ(c->Get("/MyApp/js/a.js")->body, "wrong");

  server->faults().set("/MyApp/js/a.js", DevFault::dropped());
  EXPECT_FALSE(c->Get("/MyApp/js/a.js"));

  server->faults().set("/MyApp/js/a.js", DevFault::truncated(1));
  EXPECT_FALSE(client()->Get("/MyApp/js/a.js"));

  server->faults().set("/MyApp/js/a.js", DevFault::redirect("/elsewhere"));
  auto moved = client()->Get("/MyApp/js/a.js");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->get_header_value("Location"), "/elsewhere");

  server->faults().clear();
  EXPECT_EQ(client()->Get("/MyApp/js/a.js")->body, "abc");
}

TEST_F(DevServerTest, DelayedRequestsAreCountedAndReleased) {
  server->publish("MyApp", site.path());
  server->faults().set("/MyApp/js/a.js", DevFault::delayed(std::chrono::minutes(5)));
  server->resetConcurrencyCounters();
  std::vector<std::future<int>> pending;
  for (int i = 0; i < 3; ++i) {
    pending.push_back(std::async(std::launch::async, [this] {
      auto response = client()->Get("/MyApp/js/a.js");
      return response ? response->status : -1;
    }));
  }
  // Wait for the three to arrive; they stay in the server until released.
  while (server->requests().forPath("/MyApp/js/a.js").size() < 3) std::this_thread::yield();
  EXPECT_EQ(server->maxConcurrentRequests(), 3);
  EXPECT_GE(server->maxOpenConnections(), 3);
  server->releaseDelayed();
  for (auto& result : pending) EXPECT_EQ(result.get(), 200);
}

TEST(DevCertificateAuthorityTest, ReusesTheCaAndRenewsTheServerCertificateForNewNames) {
  TempDir state;
  auto options = [&](std::vector<std::string> names) {
    DevServerOptions o;
    o.root = state.path();
    o.hostNames = std::move(names);
    return o;
  };
  std::string caBefore;
  std::string serverBefore;
  {
    DevServer server(options({"app.test"}));
    caBefore = state.read("ca.pem");
    serverBefore = state.read("server.pem");
  }
  EXPECT_EQ(fs::status(state.path() / "ca-key.pem").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  {
    DevServer same(options({"app.test"}));
    EXPECT_EQ(state.read("server.pem"), serverBefore);
  }
  DevServer wider(options({"app.test", "other.test"}));
  EXPECT_EQ(state.read("ca.pem"), caBefore);
  EXPECT_NE(state.read("server.pem"), serverBefore);

  std::string pem = state.read("server.pem");
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(certificate, nullptr);
  for (const char* name : {"localhost", "app.test", "other.test"})
    EXPECT_EQ(X509_check_host(certificate, name, 0, 0, nullptr), 1) << name;
  EXPECT_EQ(X509_check_ip_asc(certificate, "127.0.0.1", 0), 1);
  EXPECT_NE(X509_check_host(certificate, "evil.test", 0, 0, nullptr), 1);
  X509_free(certificate);

  // A client trusting ca.pem alone accepts the server under a configured name.
  wider.start();
  httplib::SSLClient c("other.test", wider.port());
  c.set_hostname_addr_map({{"other.test", "127.0.0.1"}});
  c.set_ca_cert_path(wider.caFile().string());
  c.enable_server_certificate_verification(true);
  auto response = c.Get("/x/moduleservices/ping");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
}

}  // namespace
}  // namespace tw
