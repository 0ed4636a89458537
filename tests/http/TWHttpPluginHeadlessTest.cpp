/*
 * Runs the HTTP plugin in a headless container, with no page. Two containers with different host
 * names show that their plugin instances share one TWHttp engine while each builds its own base
 * URL. A blank host name shows that no base URL is built and that a relative request fails
 * validation before anything is sent.
 */
#include <gtest/gtest.h>

#include "http/TWHttp.h"
#include "http/TWHttpPlugin.h"
#include "platform/container/HeadlessContainer.h"
#include "platform/container/PluginRegistry.h"

namespace tw {
namespace {

std::unique_ptr<HeadlessContainer> makeContainer(const std::string& hostname) {
  AppConfiguration configuration;
  configuration.id = "com.tidewell.http";
  configuration.startPage = "tidewell://" + hostname + "/A/index.html";
  configuration.preferences.set("DefaultHostname", " " + hostname + "\n");
  configuration.preferences.set("DefaultApplicationURL", "A ");
  configuration.plugins = {PluginEntry{"TWHttpPlugin", TWHttpPlugin::kClassName, true}};
  PluginRegistry registry;
  registerHttpPlugins(registry, URLSessionConfiguration::defaultConfiguration);
  auto container = std::make_unique<HeadlessContainer>(std::move(configuration), std::move(registry));
  container->start();
  return container;
}

// Looks the plugin up under the name given in the configuration's PluginEntry and casts it to its
// class.
TWHttpPlugin& pluginOf(HeadlessContainer& container) {
  auto* plugin = dynamic_cast<TWHttpPlugin*>(container.getCommandInstance("TWHttpPlugin"));
  EXPECT_NE(plugin, nullptr);
  return *plugin;
}

TEST(TWHttpPluginHeadlessTest, EveryInstanceSharesTheOneEngineAndHasItsOwnBaseURL) {
  auto first = makeContainer("one.test");
  auto second = makeContainer("two.test");
  TWHttpPlugin& one = pluginOf(*first);
  TWHttpPlugin& two = pluginOf(*second);
  ASSERT_TRUE(one.twHttp());
  // The same pointer from both containers: the engine is shared, not built per container.
  EXPECT_EQ(one.twHttp(), two.twHttp());
  EXPECT_EQ(one.baseURL(), "https://one.test/A/");
  EXPECT_EQ(two.baseURL(), "https://two.test/A/");
}

TEST(TWHttpPluginHeadlessTest, WithoutAHostNameThereIsNoBaseURLAndRelativeURLsFail) {
  // A host name of only spaces trims to nothing, so baseURL() is empty and "api/items" has nothing
  // to resolve against.
  auto container = makeContainer("   ");
  EXPECT_FALSE(pluginOf(*container).baseURL());
  // Validation answers at once, on this thread.
  const std::string id =
      container->exec("TWHttpPlugin", "sendRequest", {"r1", "api/items", "GET", Json::object(), 1000});
  std::optional<BridgeResult> result = container->lastResult(id);
  ASSERT_TRUE(result);
  // A validation failure still comes back as an Ok result, with keepCallback off; the problem is
  // reported inside payload.error.
  EXPECT_EQ(result->status, BridgeResult::Status::Ok);
  EXPECT_FALSE(result->keepCallback);
  EXPECT_EQ(result->payload["error"]["errorMessage"], "Resolved URL is invalid");
}

}  // namespace
}  // namespace tw
