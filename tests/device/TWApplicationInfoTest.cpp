/*
 * Tests TWApplicationInfo, which reads the platform, native-shell and app versions from the shell
 * preferences, and its plug-in, which answers those versions to bridge actions in a headless
 * container started from an app configuration file.
 */
#include <gtest/gtest.h>

#include "device/TWApplicationInfo.h"
#include "device/TWApplicationInfoPlugin.h"
#include "tests/device/DeviceTestContainer.h"

namespace tw {
namespace {

// The keys are written in different cases (for example NATIVESHELLVERSION) to show that the lookup
// ignores case.
TEST(TWApplicationInfoTest, ReadsTheVersionsFromThePreferencesWithoutRegardToCase) {
  ShellPreferences settings;
  settings.set("DefaultPlatformVersion", "11.4.2");
  settings.set("NATIVESHELLVERSION", "3.1");
  settings.set("CFBundleShortVersionString", "2.0.1");
  TWApplicationInfo info(settings);
  EXPECT_EQ(info.getPlatformVersion(), "11.4.2");
  EXPECT_EQ(info.getNativeShellVersion(), "3.1");
  EXPECT_EQ(info.getAppVersion(), "2.0.1");
  // The app version number is not taken from these preferences; it stays unset until a setter or
  // the configuration's build provides it.
  EXPECT_FALSE(info.getAppVersionNumber().has_value());

  info.setAppVersionNumber("77");
  // Setting nullopt clears a version that the preferences had provided.
  info.setPlatformVersion(std::nullopt);
  EXPECT_EQ(info.getAppVersionNumber(), "77");
  EXPECT_FALSE(info.getPlatformVersion().has_value());
}

TEST(TWApplicationInfoTest, EachInitializationReplacesTheSharedObject) {
  ShellPreferences first;
  first.set("NativeShellVersion", "1");
  const auto a = TWApplicationInfo::initializeWithSettings(first);
  EXPECT_EQ(TWApplicationInfo::sharedInstance(), a);
  const auto b = TWApplicationInfo::initializeWithSettings(ShellPreferences());
  EXPECT_EQ(TWApplicationInfo::sharedInstance(), b);
  EXPECT_NE(a, b);
  // A later initialization only swaps the shared pointer; objects obtained earlier keep their own
  // settings.
  EXPECT_EQ(a->getNativeShellVersion(), "1");  // the earlier object is left as it was
}

TEST(TWApplicationInfoPluginTest, ActionsAnswerTheVersionsFromTheAppConfiguration) {
  test::DeviceTestContainer device;
  // The version and build become the configuration file's "version" and "build" fields, which the
  // plug-in answers as getAppVersion and getAppVersionNumber.
  HeadlessContainer& container =
      device.start({"TWApplicationInfoPlugin"},
                   {{"DefaultPlatformVersion", "11.4.2"}, {"NativeShellVersion", "3.1"}}, "2.0.1", "201");
  const std::pair<std::string, std::string> cases[] = {
      {"getPlatformVersion", "11.4.2"},
      {"getNativeShellVersion", "3.1"},
      {"getAppVersion", "2.0.1"},
      {"getAppVersionNumber", "201"},
  };
  for (const auto& [action, expected] : cases) {
    const auto id = container.exec("TWApplicationInfoPlugin", action);
    const auto result = container.lastResult(id);
    ASSERT_TRUE(result.has_value()) << action;
    EXPECT_EQ(result->status, BridgeResult::Status::Ok) << action;
    EXPECT_EQ(result->payload, expected) << action;
  }
  // An action the plug-in does not know gives an Error result rather than no result.
  EXPECT_EQ(container.lastResult(container.exec("TWApplicationInfoPlugin", "getColour"))->status,
            BridgeResult::Status::Error);
}

TEST(TWApplicationInfoPluginTest, ActionsAnswerOkWithoutPayloadWhenAVersionIsNotSet) {
  test::DeviceTestContainer device;
  // No preferences, version or build: each action still succeeds, but its payload is JSON null.
  HeadlessContainer& container = device.start({"TWApplicationInfoPlugin"});
  for (const char* action :
       {"getPlatformVersion", "getNativeShellVersion", "getAppVersion", "getAppVersionNumber"}) {
    const auto result = container.lastResult(container.exec("TWApplicationInfoPlugin", action));
    ASSERT_TRUE(result.has_value()) << action;
    EXPECT_EQ(result->status, BridgeResult::Status::Ok) << action;
    EXPECT_TRUE(result->payload.is_null()) << action;
  }
}

}  // namespace
}  // namespace tw
