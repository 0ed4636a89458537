// An app's "tidewell.json" as the shell and its desktop-entry installer read it: parsed and
// checked, pointed at another server as --server does, and, where it passes, made into the
// desktop entry --install-desktop-entry writes. The desktop's own reader must then find in that
// entry exactly the keys it was written with, and the Exec line must give back the very program
// and app folder: no field may add a line, a key or an argument of its own.

#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/container/AppConfiguration.h"
#include "platform/linux/DesktopEntry.h"
#include "platform/net/URLParser.h"

namespace {

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

std::string stringValue(GKeyFile* file, const char* key) {
  gchar* value = g_key_file_get_string(file, "Desktop Entry", key, nullptr);
  if (!value) __builtin_trap();
  std::string text(value);
  g_free(value);
  return text;
}

// Exec's arguments as a desktop starts them: the line split as a shell would, then "%%" as "%".
std::vector<std::string> execArguments(const std::string& exec) {
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(exec.c_str(), nullptr, &argv, nullptr)) __builtin_trap();
  std::vector<std::string> arguments;
  for (gchar** arg = argv; *arg; ++arg) {
    std::string text;
    for (const char* c = *arg; *c; ++c) {
      text += *c;
      if (c[0] == '%' && c[1] == '%') ++c;
    }
    arguments.push_back(text);
  }
  g_strfreev(argv);
  return arguments;
}

std::set<std::string> expectedKeys(const tw::DesktopEntry& entry) {
  std::set<std::string> keys = {"Type",     "Version",       "Name",          "Exec",
                                "Terminal", "StartupNotify", "StartupWMClass"};
  if (!entry.icon.empty()) keys.insert("Icon");
  if (!entry.urlScheme.empty()) keys.insert("MimeType");
  return keys;
}

void checkEntry(const tw::DesktopEntry& entry) {
  const std::string text = entry.text();
  // One line a key, after the group's: nothing a field holds starts a line of its own.
  if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) != expectedKeys(entry).size() + 1) {
    __builtin_trap();
  }
  std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr))
    __builtin_trap();
  gsize groups = 0;
  g_strfreev(g_key_file_get_groups(file.get(), &groups));
  if (groups != 1) __builtin_trap();

  const std::set<std::string> expected = expectedKeys(entry);
  gsize count = 0;
  gchar** keys = g_key_file_get_keys(file.get(), "Desktop Entry", &count, nullptr);
  std::set<std::string> found;
  for (gsize i = 0; i < count; ++i) found.insert(keys[i]);
  g_strfreev(keys);
  if (found != expected || count != expected.size()) __builtin_trap();

  if (stringValue(file.get(), "Name") != entry.name) __builtin_trap();
  if (!entry.icon.empty() && stringValue(file.get(), "Icon") != entry.icon.string()) __builtin_trap();
  if (!entry.urlScheme.empty() &&
      stringValue(file.get(), "MimeType") != "x-scheme-handler/" + entry.urlScheme + ";") {
    __builtin_trap();
  }
  std::vector<std::string> wanted = {entry.program.string(), entry.appFolder.string()};
  if (!entry.urlScheme.empty()) wanted.push_back("%U");
  if (execArguments(stringValue(file.get(), "Exec")) != wanted) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  const std::string text(reinterpret_cast<const char*>(data), size);
  AppConfiguration configuration;
  try {
    configuration = AppConfiguration::parse(text, "tidewell.json");
  } catch (const AppConfigurationError&) {
    return 0;
  }
  try {
    AppConfiguration moved = configuration;
    moved.useServer("apps.example.test:8443");
    // The start page keeps its scheme and path; only its host and port changed.
    if (moved.startPage.find("apps.example.test:8443") == std::string::npos) __builtin_trap();
  } catch (const AppConfigurationError&) {
  }

  // The entry as the installer makes it; the app folder's path takes the id's text, so it carries
  // whatever a folder name can.
  DesktopEntry entry;
  entry.desktopId = "com.example.fuzz.desktop";
  entry.name = configuration.name.empty() ? configuration.id : configuration.name;
  entry.program = "/usr/bin/tidewell-shell";
  entry.appFolder = "/home/user/apps/" + configuration.id;
  if (!configuration.icon.empty()) entry.icon = entry.appFolder / configuration.icon;
  entry.urlScheme = configuration.urlScheme;
  // The configuration has already refused a scheme that is none.
  if (!configuration.urlScheme.empty() && !URLParser::isScheme(configuration.urlScheme)) __builtin_trap();
  if (!entry.validate().isOk()) return 0;
  checkEntry(entry);
  return 0;
}
