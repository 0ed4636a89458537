#include <gtest/gtest.h>

#include "platform/container/PluginRegistry.h"
#include "shell/TWShellPlugins.h"

namespace tw {
namespace {

// App configurations list these class names; a missing one fails the app's start.
TEST(TWShellPluginsTest, OffersTheEngineDeepLinksAndTheInspector) {
  PluginRegistry registry;
  registerShellPlugins(registry);
  for (const char* name : {"TWWKWebViewEngine", "TWDeepLinks", "TWInspectorPlugin"}) {
    EXPECT_TRUE(registry.create(name)) << name;
  }
}

}  // namespace
}  // namespace tw
