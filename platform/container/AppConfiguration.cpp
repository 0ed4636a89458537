/*
 * Turns the app folder's configuration file into an AppConfiguration, checking each value's JSON
 * kind as it goes. load reads the file and passes the text to parse, which walks the root object
 * key by key through a Reader that raises each problem as an AppConfigurationError naming the
 * file; the first problem ends parsing. Afterwards useServer may rewrite the start page's
 * authority, and pluginForService finds entries by service.
 */
#include "platform/container/AppConfiguration.h"

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "platform/ControlCharacters.h"
#include "platform/Json.h"
#include "platform/net/URLParser.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Every number kind, integer, unsigned or floating, falls to the default branch.
const char* kindOf(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::boolean:
      return "a boolean";
    default:
      return "a number";
  }
}

// text as a JSON string, quotes included: control characters become escapes, so the value fits on
// one line of an error message and drives no terminal.
std::string jsonQuoted(const std::string& text) {
  // An indent of -1 keeps one line, true escapes every non-ASCII character, and replace
  // substitutes invalid UTF-8 instead of throwing.
  return Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
}

// Reads typed fields of one object; where is the key path, such as "plugins[2].", put before the
// key in messages.
class Reader {
 public:
  explicit Reader(const fs::path& file) : file_(file) {}

  [[noreturn]] void fail(const std::string& problem) const { throw AppConfigurationError(file_, problem); }

  // A missing optional key gives an empty string, the same as an explicit ""; a present key of
  // another kind fails even when optional.
  std::string text(const Json& object, const char* key, const std::string& where, bool required) const {
    auto it = object.find(key);
    if (it == object.end()) {
      if (required) {
        fail(where + "\"" + key + "\" is missing");
      }
      return {};
    }
    if (!it->is_string()) {
      fail(where + "\"" + key + "\" must be a string, not " + kindOf(*it));
    }
    return it->get<std::string>();
  }

  bool flag(const Json& object, const char* key, const std::string& where) const {
    auto it = object.find(key);
    if (it == object.end()) {
      return false;
    }
    if (!it->is_boolean()) {
      fail(where + "\"" + key + "\" must be a boolean, not " + kindOf(*it));
    }
    return it->get<bool>();
  }

 private:
  const fs::path& file_;
};

}  // namespace

AppConfiguration AppConfiguration::load(const fs::path& appFolder) {
  const fs::path file = appFolder / kFileName;
  std::error_code ec;
  // The error code keeps the status checks from throwing; a directory is told apart from a missing
  // file.
  if (!fs::is_regular_file(file, ec)) {
    throw AppConfigurationError(file, fs::exists(file, ec) ? "is not a regular file" : "file not found");
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (!in && !in.eof()) {
    throw AppConfigurationError(file, "cannot be read");
  }
  AppConfiguration config = parse(buffer.str(), file);
  config.folder = appFolder;
  return config;
}

AppConfiguration AppConfiguration::parse(const std::string& text, const fs::path& file) {
  const Reader reader(file);
  Json root;
  try {
    root = Json::parse(text);
  } catch (const Json::exception& error) {  // bad syntax, or a number no double holds
    // The JSON library's exception is rewrapped with its message, so callers see only
    // AppConfigurationError.
    reader.fail(std::string("not valid JSON (") + error.what() + ")");
  }
  if (!root.is_object()) {
    reader.fail(std::string("the top level must be an object, not ") + kindOf(root));
  }

  AppConfiguration config;
  config.id = reader.text(root, "id", "", true);
  // A required key present as "" passes text, so emptiness is checked on its own.
  if (config.id.empty()) {
    reader.fail("\"id\" must not be empty");
  }
  config.name = reader.text(root, "name", "", false);
  config.version = reader.text(root, "version", "", false);
  config.build = reader.text(root, "build", "", false);
  config.urlScheme = reader.text(root, "urlScheme", "", false);
  config.icon = reader.text(root, "icon", "", false);
  config.description = reader.text(root, "description", "", false);
  config.maintainer = reader.text(root, "maintainer", "", false);
  config.license = reader.text(root, "license", "", false);
  // These reach the desktop entry and the desktop's scheme handlers: refused here, before any
  // tool or run acts on them.
  if (!config.urlScheme.empty() && !URLParser::isScheme(config.urlScheme)) {
    // An empty scheme means none; any other must pass URLParser::isScheme.
    reader.fail(
        "\"urlScheme\" must be a URL scheme (a letter, then letters, digits, \"+\", \"-\" or \".\"), "
        "not " +
        jsonQuoted(config.urlScheme));
  }
  for (const auto& [key, value] : {std::pair{"name", &config.name}, std::pair{"icon", &config.icon}}) {
    if (hasControlCharacter(*value)) {
      reader.fail(std::string("\"") + key + "\" must not hold a control character: " + jsonQuoted(*value));
    }
  }
  config.startPage = reader.text(root, "startPage", "", false);

  if (auto prefs = root.find("preferences"); prefs != root.end()) {
    if (!prefs->is_object()) {
      reader.fail(std::string("\"preferences\" must be an object, not ") + kindOf(*prefs));
    }
    for (const auto& [name, value] : prefs->items()) {
      if (value.is_string()) {
        config.preferences.set(name, value.get<std::string>());
      } else if (value.is_boolean() || value.is_number()) {
        // Booleans and numbers keep their JSON text: true becomes "true", 30 becomes "30"; null,
        // arrays and objects fail.
        config.preferences.set(name, value.dump());
      } else {
        reader.fail("preference \"" + name + "\" must be a string, boolean or number, not " + kindOf(value));
      }
    }
  }

  // Plug-ins read the app's version and build through the preferences, under the bundle names.
  if (!config.version.empty()) {
    // Set after the file's preferences, so these overwrite any of the same name.
    config.preferences.set(kAppVersionPreference, config.version);
  }
  if (!config.build.empty()) {
    config.preferences.set(kAppBuildPreference, config.build);
  }

  if (auto plugins = root.find("plugins"); plugins != root.end()) {
    if (!plugins->is_array()) {
      reader.fail(std::string("\"plugins\" must be an array, not ") + kindOf(*plugins));
    }
    // Service names seen so far; a repeated service fails, so pluginForService has one match at
    // most.
    std::set<std::string> services;
    for (size_t i = 0; i < plugins->size(); ++i) {
      const Json& entry = (*plugins)[i];
      const std::string where = "plugins[" + std::to_string(i) + "].";
      if (!entry.is_object()) {
        reader.fail("plugins[" + std::to_string(i) + "] must be an object, not " + kindOf(entry));
      }
      PluginEntry plugin;
      plugin.service = reader.text(entry, "service", where, true);
      if (plugin.service.empty()) {
        reader.fail(where + "\"service\" must not be empty");
      }
      plugin.className = reader.text(entry, "class", where, false);
      if (plugin.className.empty()) {
        plugin.className = plugin.service;
      }
      plugin.onload = reader.flag(entry, "onload", where);
      // Checked after the entry's other fields are read, so a wrongly typed "class" or "onload" is
      // reported first.
      if (!services.insert(plugin.service).second) {
        reader.fail(where + "\"service\" \"" + plugin.service + "\" is listed twice");
      }
      config.plugins.push_back(std::move(plugin));
    }
  }
  if (auto headers = root.find("ResponseHeaders"); headers != root.end()) {
    try {
      config.responseHeaders = ResponseHeaderRules::fromJson(*headers);
    } catch (const std::invalid_argument& problem) {
      reader.fail(std::string("\"ResponseHeaders\": ") + problem.what());
    }
  }
  return config;
}

void AppConfiguration::useServer(const std::string& authority) {
  const fs::path file = folder / kFileName;
  // The last colon splits host from port; with none, everything is host. For "h:8080", host is "h"
  // and port "8080".
  const size_t colon = authority.rfind(':');
  const std::string host = authority.substr(0, colon);
  const std::string port = colon == std::string::npos ? "" : authority.substr(colon + 1);
  // Only ASCII letters, digits, dots, hyphens and underscores pass, so a bracketed IPv6 address
  // fails.
  const bool hostOk = !host.empty() && host.find_first_not_of(
                                           "abcdefghijklmnopqrstuvwxyz"
                                           "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") == std::string::npos;
  // One to five digits valued 1 to 65535; the length cap keeps stoi from overflowing, and a
  // trailing colon's empty port fails.
  const bool portOk =
      colon == std::string::npos ||
      (!port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos &&
       std::stoi(port) > 0 && std::stoi(port) <= 65535);
  if (!hostOk || !portOk) {
    throw AppConfigurationError(file, "\"" + authority + "\" is not a host name with an optional port");
  }
  const size_t schemeEnd = startPage.find("://");
  const size_t authorityStart = schemeEnd == std::string::npos ? schemeEnd : schemeEnd + 3;
  const size_t authorityEnd =
      authorityStart == std::string::npos ? authorityStart : startPage.find_first_of("/?#", authorityStart);
  if (authorityStart == std::string::npos || authorityEnd == authorityStart) {
    throw AppConfigurationError(file, "the start page \"" + startPage + "\" has no host to replace");
  }
  startPage.replace(authorityStart,
                    authorityEnd == std::string::npos ? std::string::npos : authorityEnd - authorityStart,
                    authority);
  preferences.set("DefaultHostname", authority);
}

// Linear search in file order; the pointer lasts only while plugins is unchanged.
const PluginEntry* AppConfiguration::pluginForService(const std::string& service) const {
  for (const auto& plugin : plugins) {
    if (plugin.service == service) {
      return &plugin;
    }
  }
  return nullptr;
}

}  // namespace tw
