/*
 * Fills a plug-in registry with the plug-ins of each subsystem the shell links, in one fixed
 * order: container, net, shell, bridge loader, cache, device, logging, HTTP, then the image
 * editor.
 */
#include "apps/shell/ShellPlugins.h"

#include "cache/TWCachePlugins.h"
#include "device/DevicePlugins.h"
#include "http/TWHttpPlugin.h"
#include "imageeditor/ImageEditorPlugins.h"
#include "logging/TWLoggerPlugin.h"
#include "net/TWHTTPFactory.h"
#include "net/TWNetPlugins.h"
#include "platform/container/ContainerPlugins.h"
#include "platform/linux/imageeditor/GtkImageEditorScreenFactory.h"
#include "shell/TWBridgeLoaderPlugins.h"
#include "shell/TWShellPlugins.h"

namespace tw {

void registerAllPlugins(PluginRegistry& registry) {
  registerContainerPlugins(registry);
  registerNetPlugins(registry);
  registerShellPlugins(registry);
  registerBridgeLoaderPlugins(registry);
  registerCachePlugins(registry);
  registerDevicePlugins(registry);
  // Logging and HTTP plug-ins both take the HTTP factory's default configuration, so their
  // requests are set up alike.
  registerLoggingPlugins(registry, TWHTTPFactory::defaultConfiguration);
  registerHttpPlugins(registry, TWHTTPFactory::defaultConfiguration);
  // Lives for the process: plug-ins made from the registry keep a reference to it.
  static GtkImageEditorScreenFactory editorScreens;
  registerImageEditorPlugins(registry, editorScreens);
}

}  // namespace tw
