#include "apps/shell/ShellPlugins.h"

#include "cache/TWCachePlugins.h"
#include "device/DevicePlugins.h"
#include "logging/TWLoggerPlugin.h"
#include "platform/container/ContainerPlugins.h"
#include "shell/TWBridgeLoaderPlugins.h"
#include "shell/TWShellNetPlugins.h"
#include "shell/TWShellPlugins.h"

namespace tw {

void registerAllPlugins(PluginRegistry& registry) {
  registerContainerPlugins(registry);
  registerShellNetPlugins(registry);
  registerShellPlugins(registry);
  registerBridgeLoaderPlugins(registry);
  registerCachePlugins(registry);
  registerDevicePlugins(registry);
  registerLoggingPlugins(registry);
}

}  // namespace tw
