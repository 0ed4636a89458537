/*
 * Checks how an app configuration is read from tidewell.json in a folder: each field, preferences
 * turned to text, plug-ins kept in file order, and keys it does not know ignored. Every bad file
 * must throw an AppConfigurationError that names the file and the problem. Fields that reach a
 * desktop entry are checked for a valid URL scheme and for control characters. useServer swaps the
 * start page's host and DefaultHostname together, or changes neither of them.
 */
#include <gtest/gtest.h>

#include "platform/container/AppConfiguration.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

TEST(AppConfigurationTest, LoadsEveryFieldPreferencesAsTextAndPluginsInOrder) {
  TempDir dir;
  // somethingNewer is not a known key and must be passed over, not rejected.
  dir.write("tidewell.json", R"({
    "id": "com.tidewell.demo", "name": "Demo", "version": "1.4.0", "build": "140",
    "urlScheme": "tidewelldemo", "icon": "icon.png", "startPage": "tidewell://apps.example.test/demo/index.html",
    "preferences": {"DefaultHostname": "apps.example.test", "DisableTWDeepLinks": false,
                    "DefaultResourceReadTimeout": 30, "Ratio": 2.5},
    "plugins": [
      {"service": "TWLoggerPlugin", "onload": true},
      {"service": "TWCache", "class": "TWCache", "onload": true},
      {"service": "NetworkStatus", "class": "NetworkInformationPlugin"}
    ],
    "somethingNewer": {"ignored": true}
  })");
  const AppConfiguration config = AppConfiguration::load(dir.path());
  EXPECT_EQ(config.id, "com.tidewell.demo");
  EXPECT_EQ(config.name, "Demo");
  EXPECT_EQ(config.version, "1.4.0");
  EXPECT_EQ(config.build, "140");
  EXPECT_EQ(config.urlScheme, "tidewelldemo");
  EXPECT_EQ(config.icon, "icon.png");
  EXPECT_EQ(config.startPage, "tidewell://apps.example.test/demo/index.html");
  EXPECT_EQ(config.folder, dir.path());
  // The lookup is in lower case while the file writes DefaultHostname, so preference names are
  // matched without regard to case.
  EXPECT_EQ(config.preferences.get("defaulthostname"), "apps.example.test");
  // Booleans and numbers come back as their text, "false" and "30", while getNumber still reads
  // Ratio as 2.5.
  EXPECT_EQ(config.preferences.get("DisableTWDeepLinks"), "false");
  EXPECT_EQ(config.preferences.get("DefaultResourceReadTimeout"), "30");
  EXPECT_EQ(config.preferences.getNumber("ratio", 0), 2.5);
  // The version and build fields are also offered as preferences under these two names.
  EXPECT_EQ(config.preferences.get("CFBundleShortVersionString"), "1.4.0");
  EXPECT_EQ(config.preferences.get("CFBundleVersion"), "140");
  // A plug-in with no class takes its service name as its class, and one with no onload gets
  // false.
  EXPECT_EQ(config.plugins, (std::vector<PluginEntry>{{"TWLoggerPlugin", "TWLoggerPlugin", true},
                                                      {"TWCache", "TWCache", true},
                                                      {"NetworkStatus", "NetworkInformationPlugin", false}}));
  ASSERT_NE(config.pluginForService("NetworkStatus"), nullptr);
  EXPECT_EQ(config.pluginForService("Nope"), nullptr);
}

TEST(AppConfigurationTest, AnyUrlSchemeOfTheUriSyntaxIsTaken) {
  // Upper case, a single letter, and the characters "+", "." and "-" after the first letter are
  // all accepted.
  for (const char* scheme : {"myapp", "My-App", "x", "app+v1.2-beta"}) {
    const auto config = AppConfiguration::parse(std::string(R"({"id": "a", "urlScheme": ")") + scheme + "\"}",
                                                "tidewell.json");
    EXPECT_EQ(config.urlScheme, scheme);
  }
}

TEST(AppConfigurationTest, MinimalFileNeedsOnlyAnId) {
  const auto config = AppConfiguration::parse(R"({"id": "a"})", "mem.json");
  EXPECT_EQ(config.id, "a");
  EXPECT_TRUE(config.plugins.empty());
  // Without preferences in the file, the preference list is empty; the version and build
  // preferences appear only when those fields are given.
  EXPECT_TRUE(config.preferences.all().empty());
  EXPECT_EQ(config.startPage, "");
}

TEST(AppConfigurationTest, BadFilesAreRejectedNamingFileAndProblem) {
  // Each case pairs a file's text with part of the message it must give, so a check for one field
  // cannot pass on another's error. The URL scheme, name and icon cases hold line breaks, spaces,
  // semicolons, tabs, escape sequences and the C1 control U+0085.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "not valid JSON"},
      {"{\"id\": \"a\",", "not valid JSON"},
      {"55455555e5555555555-555555555", "not valid JSON"},  // a number no double holds
      {"[1, 2]", "top level must be an object, not an array"},
      {"{}", "\"id\" is missing"},
      {"{\"id\": 7}", "\"id\" must be a string, not a number"},
      {"{\"id\": \"\"}", "\"id\" must not be empty"},
      {"{\"id\": \"a\", \"startPage\": null}", "\"startPage\" must be a string, not null"},
      {"{\"id\": \"a\", \"preferences\": []}", "\"preferences\" must be an object, not an array"},
      {"{\"id\": \"a\", \"preferences\": {\"X\": {\"y\": 1}}}",
       "preference \"X\" must be a string, boolean or number, not an object"},
      {"{\"id\": \"a\", \"preferences\": {\"X\": null}}",
       "preference \"X\" must be a string, boolean or number"},
      {"{\"id\": \"a\", \"plugins\": {}}", "\"plugins\" must be an array, not an object"},
      {"{\"id\": \"a\", \"plugins\": [\"TWCache\"]}", "plugins[0] must be an object, not a string"},
      {"{\"id\": \"a\", \"plugins\": [{\"class\": \"C\"}]}", "plugins[0].\"service\" is missing"},
      {"{\"id\": \"a\", \"plugins\": [{\"service\": \"\"}]}", "plugins[0].\"service\" must not be empty"},
      {"{\"id\": \"a\", \"plugins\": [{\"service\": \"S\", \"onload\": \"true\"}]}",
       "plugins[0].\"onload\" must be a boolean, not a string"},
      {"{\"id\": \"a\", \"plugins\": [{\"service\": \"S\", \"class\": 3}]}",
       "plugins[0].\"class\" must be a string, not a number"},
      {"{\"id\": \"a\", \"plugins\": [{\"service\": \"S\"}, {\"service\": \"S\"}]}",
       "plugins[1].\"service\" \"S\" is listed twice"},
      // What reaches the desktop entry: a scheme with a line break would add a line of its own.
      {"{\"id\": \"a\", \"urlScheme\": \"x\\nExec=touch /tmp/owned\"}",
       "\"urlScheme\" must be a URL scheme (a letter, then letters, digits, \"+\", \"-\" or \".\"), not "
       "\"x\\nExec=touch /tmp/owned\""},
      {"{\"id\": \"a\", \"urlScheme\": \"1app\"}", "\"urlScheme\" must be a URL scheme"},
      {"{\"id\": \"a\", \"urlScheme\": \"my app\"}", "\"urlScheme\" must be a URL scheme"},
      {"{\"id\": \"a\", \"urlScheme\": \"app;x-scheme-handler/https\"}",
       "\"urlScheme\" must be a URL scheme"},
      {"{\"id\": \"a\", \"name\": \"Sales\\r\\nExec=x\"}",
       "\"name\" must not hold a control character: \"Sales\\r\\nExec=x\""},
      {"{\"id\": \"a\", \"name\": \"Sales\\u001b[2J\"}", "\"name\" must not hold a control character"},
      {"{\"id\": \"a\", \"icon\": \"icon\\t.png\"}", "\"icon\" must not hold a control character"},
      {"{\"id\": \"a\", \"icon\": \"icon\\u0085.png\"}", "\"icon\" must not hold a control character"},
  };
  // Each case gets a fresh folder, so no file from an earlier case can be loaded.
  for (const auto& [text, problem] : cases) {
    TempDir dir;
    const auto file = dir.write("tidewell.json", text);
    try {
      AppConfiguration::load(dir.path());
      ADD_FAILURE() << "accepted: " << text;
    } catch (const AppConfigurationError& error) {
      EXPECT_EQ(error.file(), file);
      EXPECT_NE(error.problem().find(problem), std::string::npos)
          << error.what() << "\nexpected: " << problem;
      // what() must begin with the file's path and ": ", so a message read on its own still names
      // the file.
      EXPECT_EQ(std::string(error.what()).rfind(file.string() + ": ", 0), 0u) << error.what();
    }
  }
}

TEST(AppConfigurationTest, MissingFileOrFolderInPlaceOfFileIsAClearError) {
  TempDir dir;
  try {
    AppConfiguration::load(dir.path());
    ADD_FAILURE() << "loaded a missing file";
  } catch (const AppConfigurationError& error) {
    EXPECT_EQ(error.file(), dir.path() / "tidewell.json");
    EXPECT_EQ(error.problem(), "file not found");
  }
  // A folder named tidewell.json exists but is not a file, which must give its own problem and not
  // "file not found".
  std::filesystem::create_directory(dir.path() / "tidewell.json");
  try {
    AppConfiguration::load(dir.path());
    ADD_FAILURE() << "loaded a folder";
  } catch (const AppConfigurationError& error) {
    EXPECT_EQ(error.problem(), "is not a regular file");
  }
}

// A run against another server: the start page's host and the host the plug-ins use move together.
TEST(AppConfigurationTest, AnotherServerForARunReplacesTheHostOfTheStartPageAndOfThePlugins) {
  // Refused cases include ports 0 and 65536 (outside 1 to 65535), an empty port, an empty
  // authority, user information, a path, and a start page with no scheme. An accepted authority
  // replaces the whole old one: in the second case the old port 9 is dropped, leaving "apps.test".
  struct Case {
    std::string startPage;
    std::string authority;
    std::string expected;  // the start page afterwards; empty: refused
  } cases[] = {
      {"tidewell://apps.example.test/demo/index.html", "127.0.0.1:8443",
       "tidewell://127.0.0.1:8443/demo/index.html"},
      {"tidewell://apps.example.test:9/demo/?a=1", "apps.test", "tidewell://apps.test/demo/?a=1"},
      {"tidewell://apps.example.test", "h.test:1", "tidewell://h.test:1"},
      {"tidewell://apps.example.test/demo/", "h.test:0", ""},
      {"tidewell://apps.example.test/demo/", "h.test:65536", ""},
      {"tidewell://apps.example.test/demo/", "h.test:", ""},
      {"tidewell://apps.example.test/demo/", "", ""},
      {"tidewell://apps.example.test/demo/", "user@h.test", ""},
      {"tidewell://apps.example.test/demo/", "h.test/path", ""},
      {"index.html", "h.test", ""},
  };
  for (const Case& c : cases) {
    AppConfiguration config;
    config.startPage = c.startPage;
    config.preferences.set("DefaultHostname", "apps.example.test");
    // After a refusal both the start page and DefaultHostname must be as they were, so nothing is
    // half applied.
    if (c.expected.empty()) {
      EXPECT_THROW(config.useServer(c.authority), AppConfigurationError) << c.authority;
      EXPECT_EQ(config.startPage, c.startPage);
      EXPECT_EQ(config.preferences.get("DefaultHostname"), "apps.example.test");
    } else {
      config.useServer(c.authority);
      EXPECT_EQ(config.startPage, c.expected) << c.authority;
      EXPECT_EQ(config.preferences.get("DefaultHostname"), c.authority);
    }
  }
}

}  // namespace
}  // namespace tw
