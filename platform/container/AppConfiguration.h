#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/container/AppConfigurationError.h"
#include "platform/container/ResponseHeaderRules.h"
#include "platform/container/ShellPreferences.h"

namespace tw {

// One plug-in of the app: the service name the page calls, the class the registry creates, and
// whether it is created at start-up (else on first use).
struct PluginEntry {
  std::string service;
  std::string className;
  bool onload = false;

  bool operator==(const PluginEntry&) const = default;
};

// The app's configuration file, "tidewell.json" in the app folder:
//   {"id": "...", "name": "...", "version": "...", "build": "...", "urlScheme": "...",
//    "icon": "icon.png", "startPage": "tidewell://host/app/index.html",
//    "preferences": {"Name": "text" | true | 30, ...},
//    "plugins": [{"service": "TWCache", "class": "TWCache", "onload": true}, ...],
//    "ResponseHeaders": {"/app/*": {"Name": "value", ...}, ...}}
// "id" is required; the other texts default to empty. Preference values keep their text (true →
// "true", 30 → "30"). A plug-in's "class" defaults to its service; "onload" to false. Unknown keys
// are ignored so older shells read newer files. Nothing here writes the file.
class AppConfiguration {
 public:
  static constexpr const char* kFileName = "tidewell.json";
  // "version" and "build" are also given to the plug-ins as these preferences (over any
  // preference of the same name).
  static constexpr const char* kAppVersionPreference = "CFBundleShortVersionString";
  static constexpr const char* kAppBuildPreference = "CFBundleVersion";

  // Reads <appFolder>/tidewell.json. Throws AppConfigurationError naming the file and the problem.
  static AppConfiguration load(const std::filesystem::path& appFolder);
  // Parses text; file names the source in errors.
  static AppConfiguration parse(const std::string& text, const std::filesystem::path& file);

  std::string id;
  std::string name;
  std::string version;
  std::string build;
  std::string urlScheme;
  std::string icon;  // an image in the app folder, for the desktop entry
  std::string startPage;
  ShellPreferences preferences;
  std::vector<PluginEntry> plugins;     // in file order: the start-up order
  ResponseHeaderRules responseHeaders;  // added to the answers under the app's origin
  std::filesystem::path folder;         // the app folder it was loaded from (empty after parse)

  // Points this run at another server: the host (and port) of the start page and the
  // "DefaultHostname" preference become authority ("host" or "host:port"). Throws
  // AppConfigurationError when authority is not one, or the start page has no host.
  void useServer(const std::string& authority);

  // The entry for service, or null.
  const PluginEntry* pluginForService(const std::string& service) const;
};

}  // namespace tw
