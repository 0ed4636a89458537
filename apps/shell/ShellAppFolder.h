#pragma once

#include <filesystem>

#include "platform/container/AppConfiguration.h"
#include "platform/container/PluginRegistry.h"
#include "platform/linux/DesktopEntry.h"

namespace tw {

// An app folder as tidewell-shell takes it, for the shell and for the tools that must refuse what
// the shell would refuse (tidewell-package).

// Reads APP_DIR/tidewell.json; the configuration's folder is APP_DIR made absolute. Throws
// AppConfigurationError naming the file and the problem ("no such app folder" when APP_DIR is
// none).
AppConfiguration loadAppFolder(const std::filesystem::path& appFolder);

// Every plug-in the shell has, once it is sure the shell can run configuration. Throws
// AppConfigurationError when it cannot: a web view engine or plug-in class the shell does not
// know, or a start page that is no absolute URL.
PluginRegistry shellPluginsFor(const AppConfiguration& configuration);

// The app's desktop entry as far as the configuration says it: its id (the shell's application
// id), its name (else the app's id) and its scheme. The program, the folder and the icon depend
// on where the app is installed and are the caller's.
DesktopEntry desktopEntryFor(const AppConfiguration& configuration);

}  // namespace tw
