/*
 * Tests TWProtocolManagerPlugin's process-wide list of URL protocol classes and TWHTTPFactory's
 * configurations, which take a copy of that list and of the default headers when made. Every test
 * resets both before and after it runs, since their state is static and would otherwise carry
 * over. NamedProtocolClass accepts any request and answers with its own name. A real URLSession
 * built from a configuration therefore shows which registered class served a request, and a local
 * dev server shows whether the request reached the network. The last tests run the plugin's
 * initialisation through a PluginRegistry to see the user agent and device identifier land in the
 * factory's headers.
 */
#include <gtest/gtest.h>

#include "net/TWHTTPFactory.h"
#include "net/TWNetPlugins.h"
#include "net/TWProtocolManagerPlugin.h"
#include "platform/container/HeadlessWebViewEngine.h"
#include "platform/container/PluginRegistry.h"
#include "platform/net/CookieStore.h"
#include "tests/platform/net/URLSessionTestSupport.h"
#include "tests/test_util/FakeDeviceFacts.h"
#include "tests/test_util/TestDevServer.h"

namespace tw {
namespace {

// Takes every request and answers with its own name.
class NamedProtocolClass final : public URLProtocolClass {
 public:
  // Protocol class that claims every request and serves its own name as the body, so the body
  // tells which class in a list answered first.
  explicit NamedProtocolClass(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  bool canInitWithRequest(const URLRequest&) const override { return true; }
  std::unique_ptr<URLProtocol> create(const URLRequest& request,
                                      std::shared_ptr<URLProtocolClient> client) const override {
    return std::make_unique<Named>(request, std::move(client), name_);
  }

 private:
  class Named final : public URLProtocol {
   public:
    Named(const URLRequest& request, std::shared_ptr<URLProtocolClient> client, std::string name)
        : URLProtocol(request, std::move(client)), name_(std::move(name)) {}
    // Answers at once with status 200, the name as data and then completion, without touching the
    // network.
    void startLoading() override {
      HTTPURLResponse response;
      response.url = request().url;
      response.statusCode = 200;
      client().didReceiveResponse(response);
      client().didLoadData(name_);
      client().didFinishLoading();
    }
    void stopLoading() override {}

   private:
    std::string name_;
  };
  std::string name_;
};

using ClassPtr = std::shared_ptr<const URLProtocolClass>;

// An absent list reads as no names, so registered and unregistered states compare the same way.
std::vector<std::string> names(const std::optional<std::vector<ClassPtr>>& list) {
  std::vector<std::string> out;
  for (const auto& entry : list.value_or(std::vector<ClassPtr>{})) out.push_back(entry->name());
  return out;
}

class TWProtocolManagerPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TWProtocolManagerPlugin::resetProtocolClasses();
    TWHTTPFactory::reset();
  }
  void TearDown() override {
    TWProtocolManagerPlugin::resetProtocolClasses();
    TWHTTPFactory::reset();
  }

  // The loader carries the name the manager places ahead of every other class.
  ClassPtr loader = std::make_shared<NamedProtocolClass>("TWBridgeLoaderURLProtocol");
  ClassPtr a = std::make_shared<NamedProtocolClass>("A");
  ClassPtr b = std::make_shared<NamedProtocolClass>("B");
};

using Names = std::vector<std::string>;

TEST_F(TWProtocolManagerPluginTest, TheBridgeLoaderStaysFirstAndOthersKeepTheirOrder) {
  EXPECT_FALSE(TWProtocolManagerPlugin::protocolClasses());
  EXPECT_TRUE(TWHTTPFactory::defaultConfiguration().protocolClasses.empty());

  // registerClass returns true for each accepted class; the loader goes first whenever it is
  // registered, and the others keep their registration order.
  EXPECT_TRUE(TWProtocolManagerPlugin::registerClass(a));
  EXPECT_TRUE(TWProtocolManagerPlugin::registerClass(loader));
  EXPECT_TRUE(TWProtocolManagerPlugin::registerClass(b));
  EXPECT_EQ(names(TWProtocolManagerPlugin::protocolClasses()),
            (Names{"TWBridgeLoaderURLProtocol", "A", "B"}));

  // Registering the loader again adds a second entry instead of being ignored, and a single
  // unregister removes both.
  EXPECT_TRUE(TWProtocolManagerPlugin::registerClass(loader));
  EXPECT_EQ(names(TWProtocolManagerPlugin::protocolClasses()),
            (Names{"TWBridgeLoaderURLProtocol", "TWBridgeLoaderURLProtocol", "A", "B"}));
  TWProtocolManagerPlugin::unregisterClass(loader);
  EXPECT_EQ(names(TWProtocolManagerPlugin::protocolClasses()), (Names{"A", "B"}));

  // A null class is refused with false and leaves the list as it was.
  EXPECT_FALSE(TWProtocolManagerPlugin::registerClass(nullptr));
  EXPECT_EQ(names(TWProtocolManagerPlugin::protocolClasses()), (Names{"A", "B"}));

  // A later loader registration still goes in front of classes registered before it.
  TWProtocolManagerPlugin::registerClass(loader);
  TWProtocolManagerPlugin::unregisterClass(a);
  EXPECT_EQ(names(TWProtocolManagerPlugin::protocolClasses()), (Names{"TWBridgeLoaderURLProtocol", "B"}));
}

TEST_F(TWProtocolManagerPluginTest, UnregisteringBeforeAnyRegistrationChangesNothing) {
  // Unregistering from an absent list does not create an empty one; protocolClasses() stays
  // absent.
  TWProtocolManagerPlugin::unregisterClass(a);
  EXPECT_FALSE(TWProtocolManagerPlugin::protocolClasses());
}

TEST_F(TWProtocolManagerPluginTest, SessionsConsultTheClassesInTheManagersOrder) {
  CookieStore::setShared(CookieStore::makeInMemory());
  TestDevServer dev;
  // Builds a fresh session on each call so it picks up the list as it stands at that moment, then
  // returns the body of a ping to the dev server.
  auto ask = [&] {
    auto session = URLSession::create(TWHTTPFactory::defaultConfiguration());
    return load(*session, get(dev.url("/MyApp/moduleservices/ping"))).body;
  };
  EXPECT_EQ(ask(), "{}");  // no protocol yet: the network answers
  TWProtocolManagerPlugin::registerClass(a);
  auto beforeTheLoader = TWHTTPFactory::defaultConfiguration();
  TWProtocolManagerPlugin::registerClass(loader);
  TWProtocolManagerPlugin::registerClass(b);
  // Every class accepts every request, so the first in the list answers: the loader while it is
  // registered, then A, then B.
  EXPECT_EQ(ask(), "TWBridgeLoaderURLProtocol");
  TWProtocolManagerPlugin::unregisterClass(loader);
  EXPECT_EQ(ask(), "A");
  TWProtocolManagerPlugin::unregisterClass(a);
  EXPECT_EQ(ask(), "B");
  // A configuration keeps the list it was made with.
  ASSERT_EQ(beforeTheLoader.protocolClasses.size(), 1u);
  EXPECT_EQ(beforeTheLoader.protocolClasses[0]->name(), "A");
  // Only the first ask, made before any class was registered, reached the server.
  EXPECT_EQ(dev->requests().all().size(), 1u);
  // The shared cookie store is cleared so later tests do not inherit this one.
  CookieStore::setShared(nullptr);
}

TEST_F(TWProtocolManagerPluginTest, InitialisationGivesTheFactoryTheUserAgentAndTheDeviceIdentifier) {
  auto facts = std::make_shared<FakeDeviceFacts>();
  // The current device facts are kept and restored once both cases have run.
  auto original = DeviceFacts::currentShared();
  HeadlessWebViewEngine engine;
  engine.setUserAgent("Tidewell/7 (Linux)");

  PluginRegistry registry;
  registerNetPlugins(registry);

  struct Case {
    std::optional<std::string> vendor;
    std::string expectedUUID;
  };
  // One case has a vendor identifier and expects it passed through unchanged; the other has none
  // and expects the fallback n/a.
  for (const Case& item :
       {Case{"5B1D4C3A-0F6E-4A2B-9C8D-7E6F5A4B3C2D", "5B1D4C3A-0F6E-4A2B-9C8D-7E6F5A4B3C2D"},
        Case{std::nullopt, "n/a"}}) {
    // The factory is reset for each case so that headers left by the previous case cannot satisfy
    // this one.
    TWHTTPFactory::reset();
    facts->vendorId = item.vendor;
    DeviceFacts::setCurrent(facts);
    auto plugin = registry.create("TWProtocolManagerPlugin");
    ASSERT_TRUE(plugin);
    plugin->attach(&engine, nullptr, nullptr, "TWProtocolManagerPlugin");
    // pluginInitialize reads the user agent from the attached engine and the identifier from the
    // current device facts, and stores both as default headers.
    plugin->pluginInitialize();
    HTTPHeaders headers = TWHTTPFactory::defaultConfiguration().additionalHeaders;
    EXPECT_EQ(headers["User-Agent"], "Tidewell/7 (Linux)");
    EXPECT_EQ(headers["tidewell-device-uuid"], item.expectedUUID);
    // The ephemeral configuration carries the same headers and is marked ephemeral.
    EXPECT_EQ(TWHTTPFactory::ephemeralConfiguration().additionalHeaders, headers);
    EXPECT_TRUE(TWHTTPFactory::ephemeralConfiguration().ephemeral);
  }
  DeviceFacts::setCurrent(original);
}

TEST_F(TWProtocolManagerPluginTest, EveryRequestCarriesTheDefaultHeadersUnlessItHasItsOwn) {
  CookieStore::setShared(CookieStore::makeInMemory());
  TestDevServer dev;
  // Before initialisation there is no user agent to add: the header is left out, never sent empty.
  EXPECT_FALSE(TWHTTPFactory::defaultHttpHeaders().contains("User-Agent"));
  // The user agent is set directly without initialising the plugin, so the device header falls
  // back to n/a.
  TWHTTPFactory::setUserAgent("Tidewell/7");
  auto session = URLSession::create(TWHTTPFactory::defaultConfiguration());
  URLRequest own = get(dev.url("/MyApp/moduleservices/ping"));
  own.headers["tidewell-device-uuid"] = "mine";
  // The same session sends a plain request and one with its own device header; the request's own
  // value wins over the default, and User-Agent is still added to both.
  load(*session, get(dev.url("/MyApp/moduleservices/ping")));
  load(*session, own);
  auto seen = dev->requests().forPath("/MyApp/moduleservices/ping");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("User-Agent"), "Tidewell/7");
  EXPECT_EQ(seen[0].header("tidewell-device-uuid"), "n/a");
  EXPECT_EQ(seen[1].header("tidewell-device-uuid"), "mine");
  EXPECT_EQ(seen[1].header("User-Agent"), "Tidewell/7");
  CookieStore::setShared(nullptr);
}

}  // namespace
}  // namespace tw
