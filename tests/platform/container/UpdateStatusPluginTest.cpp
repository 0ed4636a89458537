/*
 * Tests the "report" action of UpdateStatusPlugin. A valid report answers Ok and posts
 * kUpdateSettledNotification with state, version and text, the text cut to kMaxTextLength. An
 * unknown state or missing arguments give an Error result and post nothing. The main loop is run
 * before checking, so queued work has finished.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/container/HeadlessContainer.h"
#include "platform/container/UpdateStatusPlugin.h"
#include "tests/test_util/ManualRunLoop.h"

namespace tw {
namespace {

TEST(UpdateStatusPluginTest, ASettledCheckIsPostedAndABadStateIsRefused) {
  auto loop = std::make_shared<ManualRunLoop>();
  RunLoop::setMain(loop);
  std::vector<Json> posted;
  // The observer captures the local vector by reference, so it is removed before the test returns.
  const auto token = NotificationCenter::defaultCenter().addObserver(
      UpdateStatusPlugin::kUpdateSettledNotification,
      [&](const Notification& n) { posted.push_back(n.object); });
  {
    AppConfiguration configuration;
    configuration.id = "test.app";
    // Not onload; the plug-in is created on the first exec.
    configuration.plugins = {{"UpdateStatus", "UpdateStatusPlugin", false}};
    PluginRegistry registry;
    registry.add<UpdateStatusPlugin>("UpdateStatusPlugin");
    HeadlessContainer container(configuration, std::move(registry));
    container.start();

    // Longer than the posted text turns out to be, so the cut is visible.
    const std::string longText(3000, 'x');
    const auto current = container.exec("UpdateStatus", "report", Json::array({"current", "v2", longText}));
    const auto bad = container.exec("UpdateStatus", "report", Json::array({"done", "v2", "x"}));
    const auto none = container.exec("UpdateStatus", "report");
    loop->runUntilIdle();

    EXPECT_EQ(container.lastResult(current)->status, BridgeResult::Status::Ok);
    for (const auto& refused : {bad, none}) {
      ASSERT_TRUE(container.lastResult(refused));
      EXPECT_EQ(container.lastResult(refused)->status, BridgeResult::Status::Error);
    }
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]["state"], "current");
    EXPECT_EQ(posted[0]["version"], "v2");
    EXPECT_EQ(posted[0]["text"], std::string(UpdateStatusPlugin::kMaxTextLength, 'x'));
  }
  NotificationCenter::defaultCenter().removeObserver(token);
  RunLoop::setMain(nullptr);
}

}  // namespace
}  // namespace tw
