// The page's notifications in the real shell, with a person's clicks: the permission question, its
// remembered answer, a notification on the desktop with the app's name and icon, and its click
// back in the page. The desktop's notification service is a stand-in on the test's own session bus,
// the one GNotification of the app's GtkApplication talks to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/UserDefaults.h"
#include "platform/linux/webkit/WebKitApplication.h"
#include "tests/e2e/PointerClick.h"
#include "tests/e2e/ShellTestHarness.h"
#include "tests/test_util/FakeNotificationService.h"
#include "tests/test_util/TempDir.h"

namespace tw::test {
namespace {

std::string appURL(const std::string& path) {
  return "tidewell://" + ShellTestHarness::host() + "/" + ShellTestHarness::kApplication + "/" + path;
}

GtkWidget* widgetNamed(GtkWidget* root, const std::string& name) {
  if (name == gtk_widget_get_name(root)) return root;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = widgetNamed(child, name)) return found;
  }
  return nullptr;
}

// Points the process at the test's own session bus before anything of GTK or WebKit looks for one.
struct SessionBus {
  TempDir folder;
  PrivateDBus bus{folder.path(), PrivateDBus::Kind::Session};
  SessionBus() {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    // No accessibility bus on it.
    ::setenv("GTK_A11Y", "none", 1);
  }
};

class DesktopNotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(session_.bus.address().empty());
    ASSERT_TRUE(service_.isServing());
    application_ = gtk_application_new(WebKitApplication::applicationId(harness_.configuration().id).c_str(),
                                       G_APPLICATION_NON_UNIQUE);
    GError* error = nullptr;
    ASSERT_TRUE(g_application_register(G_APPLICATION(application_), nullptr, &error)) << error->message;
    // The process's session bus is the test's own: one taken before (another test in this process)
    // would never reach the stand-in.
    GDBusConnection* connection = g_application_get_dbus_connection(G_APPLICATION(application_));
    GVariant* owner = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner",
                                                  g_variant_new("(s)", "org.freedesktop.Notifications"),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(owner, nullptr)
        << "the session bus is not the test's own: run this test in a process of its own";
    g_variant_unref(owner);
    harness_.useApplication(application_);
  }
  void TearDown() override {
    harness_.close();
    if (application_) g_object_unref(application_);
  }

  AppConfiguration configuration(const char* notifications) {
    AppConfiguration configuration = harness_.configuration();
    configuration.startPage = appURL("notifications.html");
    if (notifications) configuration.preferences.set("Notifications", notifications);
    configuration.icon = "icon.png";
    std::ofstream(configuration.folder / configuration.icon) << "an icon";
    return configuration;
  }

  void launch(const AppConfiguration& configuration) {
    harness_.launch(configuration);
    ASSERT_EQ(harness_.evalAsync("tidewell.execPromise('LaunchScreen', 'hide', [])"),
              (Json{{"ok", nullptr}}));
  }

  // The page's answers to its requests so far.
  Json answers() { return Json::parse(harness_.eval("JSON.stringify(window.answers)").value_or("null")); }

  SessionBus session_;
  FakeNotificationService service_{session_.bus.address()};
  ShellTestHarness harness_;
  GtkApplication* application_ = nullptr;
};

// Disabled: under WebKitGTK 2.50 here a requestPermission() from a real click is often answered
// "denied" by WebKit itself, without a "permission-request" reaching the shell (seen with
// "Notifications": "allow", and at a later start that remembers "granted"); unresolved.
TEST_F(DesktopNotificationsTest, DISABLED_TheUserIsAskedOnceAndTheShownNotificationComesBackWithItsClick) {
  const AppConfiguration app = configuration(nullptr);
  launch(app);
  EXPECT_EQ(harness_.eval("window.atStart"), "default");

  // A request of the page's own, with no click, asks nobody.
  EXPECT_EQ(harness_.evalAsync("Notification.requestPermission()"), (Json{{"ok", "denied"}}));
  EXPECT_EQ(harness_.container().notifications()->openDialog(), nullptr);

  // The person's click: the question comes, and they allow.
  ASSERT_TRUE(harness_.click("#ask"));
  ASSERT_TRUE(harness_.pumpUntil([&] { return harness_.container().notifications()->openDialog(); }));
  GtkWindow* dialog = harness_.container().notifications()->openDialog()->window();
  EXPECT_EQ(gtk_window_get_transient_for(dialog), harness_.container().window());
  ASSERT_TRUE(harness_.pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(dialog)); }));
  GtkWidget* allow = widgetNamed(GTK_WIDGET(dialog), "allow");
  ASSERT_NE(allow, nullptr);
  ASSERT_TRUE(clickAt(allow, gtk_widget_get_width(allow) / 2.0, gtk_widget_get_height(allow) / 2.0));
  ASSERT_TRUE(harness_.pumpUntil([&] { return answers() == Json::array({"granted"}); })) << answers();
  EXPECT_EQ(UserDefaults::standard().stringForKey("TWNotificationPermission"), "granted");

  // The page shows a notification: it reaches the desktop as the app's.
  ASSERT_TRUE(harness_.click("#notify"));
  ASSERT_TRUE(harness_.pumpUntil([&] { return service_.notified().size() == 1; }));
  const FakeNotificationService::Notified shown = service_.notified().front();
  EXPECT_EQ(shown.summary, "Reminder");
  EXPECT_EQ(shown.body, "Stand up and stretch");
  EXPECT_EQ(shown.hints.at("desktop-entry"), WebKitApplication::applicationId(app.id));
  EXPECT_EQ(shown.hints.at("image-path"), std::filesystem::absolute(app.folder / "icon.png").string());
  EXPECT_EQ(shown.actions, (std::vector<std::string>{"default", ""}));

  // The page closes it: it leaves the desktop.
  harness_.eval("window.shown.close(); 0");
  ASSERT_TRUE(harness_.pumpUntil([&] { return service_.closed() == std::vector<uint32_t>{shown.id}; }));

  // The person clicks the next one on the desktop (which takes a clicked notification away itself):
  // the page hears the click, in its window brought back.
  ASSERT_TRUE(harness_.click("#notify"));
  ASSERT_TRUE(harness_.pumpUntil([&] { return service_.notified().size() == 2; }));
  gtk_widget_set_visible(GTK_WIDGET(harness_.container().window()), FALSE);
  service_.click(service_.notified().back().id);
  ASSERT_TRUE(harness_.pumpUntil([&] { return harness_.eval("window.clicks.length") == "1"; }));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(harness_.container().window())));

  // The next start remembers the answer.
  launch(app);
  EXPECT_EQ(harness_.eval("window.atStart"), "granted");
  ASSERT_TRUE(harness_.click("#ask"));
  ASSERT_TRUE(harness_.pumpUntil([&] { return answers() == Json::array({"granted"}); })) << answers();
  EXPECT_EQ(harness_.container().notifications()->openDialog(), nullptr);
}

// Disabled: under WebKitGTK 2.50 here a requestPermission() from a real click is often answered
// "denied" by WebKit itself, without a "permission-request" reaching the shell (seen with
// "Notifications": "allow", and at a later start that remembers "granted"); unresolved.
TEST_F(DesktopNotificationsTest, DISABLED_AnAppThatAllowsOrDeniesNotificationsAsksNobody) {
  for (const auto& [preference, answer] : {std::pair{"allow", "granted"}, std::pair{"deny", "denied"}}) {
    SCOPED_TRACE(preference);
    launch(configuration(preference));
    EXPECT_EQ(harness_.eval("window.atStart"), answer);
    ASSERT_TRUE(harness_.click("#ask"));
    ASSERT_TRUE(harness_.pumpUntil([&] { return answers() == Json::array({answer}); })) << answers();
    EXPECT_EQ(harness_.container().notifications()->openDialog(), nullptr);
    // Only the app that allows them shows them.
    ASSERT_TRUE(harness_.click("#notify"));
    ASSERT_TRUE(harness_.pumpUntil([&] { return harness_.eval("window.outcomes.length") == "1"; }));
    EXPECT_EQ(harness_.eval("window.outcomes[0]"), answer == std::string("granted") ? "show" : "error");
    EXPECT_EQ(service_.notified().size(), 1u);
  }
  EXPECT_EQ(UserDefaults::standard().stringForKey("TWNotificationPermission"), std::nullopt);
}

}  // namespace
}  // namespace tw::test
