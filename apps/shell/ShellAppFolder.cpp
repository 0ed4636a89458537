/*
 * Shared by the shell and tidewell-package: loading an app folder, checking it against the
 * registered plug-ins, and deriving its desktop entry's id, name and scheme.
 */
#include "apps/shell/ShellAppFolder.h"

#include "apps/shell/ShellPlugins.h"
#include "platform/linux/webkit/WebKitApplication.h"
#include "platform/linux/webkit/WebKitContainer.h"

namespace tw {

namespace fs = std::filesystem;

AppConfiguration loadAppFolder(const fs::path& appFolder) {
  std::error_code error;
  if (!fs::is_directory(appFolder, error)) {
    throw AppConfigurationError(appFolder, "no such app folder");
  }
  // canonical makes the folder absolute with links resolved, so later containment checks compare
  // paths of the same form.
  return AppConfiguration::load(fs::canonical(appFolder));
}

PluginRegistry shellPluginsFor(const AppConfiguration& configuration) {
  PluginRegistry registry;
  registerAllPlugins(registry);
  WebKitContainer::validate(configuration, registry);
  return registry;
}

DesktopEntry desktopEntryFor(const AppConfiguration& configuration) {
  DesktopEntry entry;
  entry.desktopId = WebKitApplication::applicationId(configuration.id) + ".desktop";
  // An app without a name is shown under its id.
  entry.name = configuration.name.empty() ? configuration.id : configuration.name;
  entry.urlScheme = configuration.urlScheme;
  return entry;
}

}  // namespace tw
