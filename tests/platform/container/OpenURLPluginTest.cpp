/*
 * Tests OpenURLPlugin, which receives links posted to the notification center and keeps at most
 * one link waiting. It offers that link to the page by evaluating a delivery script. The script
 * checks the document's origin and that it is the top frame before calling window.handleOpenURL.
 * The headless engine's script value stands for the page's answer, which tells the plugin whether
 * the link was delivered, must keep waiting, or must be dropped. The fixture builds a started
 * container with the plugin loaded on start, and reads its log.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/container/HeadlessContainer.h"
#include "platform/container/OpenURLPlugin.h"

namespace tw {
namespace {

// The query holds a code, so the tests can check that the log leaves the query out.
constexpr const char* kLink = "salesapp://Sales/callback?code=s3cret";

class OpenURLPluginTest : public ::testing::Test {
 protected:
  OpenURLPluginTest() {
    AppConfiguration configuration;
    configuration.id = "test.app";
    // The origin of this start page is the one the delivery script compares against.
    configuration.startPage = "tidewell://apps.example.test:8443/Sales/index.html";
    configuration.plugins = {{OpenURLPlugin::kServiceName, "OpenURLPlugin", true}};
    PluginRegistry registry;
    registry.add<OpenURLPlugin>("OpenURLPlugin");
    container_ = std::make_unique<HeadlessContainer>(configuration, std::move(registry));
    container_->start();
    // Null if the service is not an OpenURLPlugin; the tests that use it assert or rely on it.
    plugin_ = dynamic_cast<OpenURLPlugin*>(container_->getCommandInstance(OpenURLPlugin::kServiceName));
  }

  void open(const std::string& url) {
    // Posting the notification is how a link reaches the plugin, which tries to deliver it at
    // once.
    NotificationCenter::defaultCenter().post(Notification{OpenURLPlugin::kOpenURLNotification, nullptr, url});
  }
  // The page the view shows now answers the delivery script with value.
  void pageAnswers(std::optional<std::string> value) {
    container_->engine().setScriptValue(std::move(value));
  }
  void pageLoaded() {
    // Simulates a finished load; while a link waits, each load offers it again.
    container_->host().onPageLoadFinished(PageLoadResult{"tidewell://x/", 200, std::nullopt});
  }
  // Also asserts that every log message belongs to the "OpenURL" module.
  std::vector<std::string> logged() const {
    std::vector<std::string> lines;
    for (const auto& message : container_->containerLogMessages()) {
      EXPECT_EQ(message.module, "OpenURL");
      lines.push_back(message.text);
    }
    return lines;
  }

  std::unique_ptr<HeadlessContainer> container_;
  OpenURLPlugin* plugin_ = nullptr;
};

// Both guards must appear in the script before the handleOpenURL call, so the call only runs after
// they pass.
TEST_F(OpenURLPluginTest, TheLinkIsWrittenIntoThePageOnlyAfterTheDocumentCheckedItIsTheApps) {
  const std::string script = OpenURLPlugin::deliveryScript(kLink, "tidewell://apps.example.test:8443");
  const size_t check = script.find(R"(window.location.origin !== "tidewell://apps.example.test:8443")");
  const size_t top = script.find("window.top !== window");
  const size_t link = script.find(R"(window.handleOpenURL("salesapp://Sales/callback?code=s3cret"))");
  ASSERT_NE(check, std::string::npos) << script;
  ASSERT_NE(top, std::string::npos) << script;
  ASSERT_NE(link, std::string::npos) << script;
  EXPECT_LT(check, link);
  EXPECT_LT(top, link);
  // A link cannot end the string it is written into.
  EXPECT_NE(OpenURLPlugin::deliveryScript(R"(x://A/"); steal(")", "o").find(R"("x://A/\"); steal(\"")"),
            std::string::npos);
}

// A page answering "not the app" keeps the link waiting through a load. An answer of "delivered"
// clears it.
TEST_F(OpenURLPluginTest, ALinkWaitsWhileNoPageOfTheAppIsShownAndIsOfferedAfterEachLoad) {
  ASSERT_NE(plugin_, nullptr);
  pageAnswers("not the app");
  open(kLink);
  EXPECT_EQ(plugin_->pendingURL(), kLink);
  pageLoaded();
  EXPECT_EQ(plugin_->pendingURL(), kLink);
  // The log never holds the link's query: an OAuth code is a secret.
  EXPECT_EQ(logged(), std::vector<std::string>{
                          "The link salesapp://Sales/callback waits until a page of the app is shown"});

  pageAnswers("delivered");
  pageLoaded();
  EXPECT_FALSE(plugin_->pendingURL());
  // Offered once per load, for the app's origin from the start page.
  const auto scripts = container_->engine().evaluatedScripts();
  // Three evaluations: one when the link was opened and one for each of the two loads.
  ASSERT_EQ(scripts.size(), 3u);
  for (const auto& script : scripts)
    EXPECT_EQ(script, OpenURLPlugin::deliveryScript(kLink, "tidewell://apps.example.test:8443"));
  pageLoaded();
  // Nothing waits any more, so a further load evaluates no script.
  EXPECT_EQ(container_->engine().evaluatedScripts().size(), 3u);
}

// With no document, both links wait; the second replaces the first, and the drop is the second of
// three log lines.
TEST_F(OpenURLPluginTest, ANewerLinkReplacesTheWaitingOneWhichIsDroppedWithALogLine) {
  pageAnswers(std::nullopt);  // no document to run in
  open("salesapp://Sales/first");
  open("salesapp://Sales/second");
  EXPECT_EQ(plugin_->pendingURL(), "salesapp://Sales/second");
  const auto lines = logged();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1],
            "Dropped the link salesapp://Sales/first: no page of the app was shown before the link "
            "salesapp://Sales/second came");
}

// A "no handler" answer ends the link at once, with a single drop line and no waiting line.
TEST_F(OpenURLPluginTest, AnAppPageWithoutAHandlerEndsTheLinkWithALogLine) {
  pageAnswers("no handler");
  open(kLink);
  EXPECT_FALSE(plugin_->pendingURL());
  EXPECT_EQ(
      logged(),
      std::vector<std::string>{
          "Dropped the link salesapp://Sales/callback: the app's page defines no window.handleOpenURL"});
}

}  // namespace
}  // namespace tw
