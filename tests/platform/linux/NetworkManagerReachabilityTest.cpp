// GNetworkReachability against a NetworkManager stand-in on a private system bus: a dbus-daemon of
// this test's own, whose address the process takes as its system bus. GIO's network monitor is
// pinned to its base implementation (always available), so the link kind is the only moving part.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/linux/GMainRunLoop.h"
#include "platform/linux/GNetworkReachability.h"
#include "tests/test_util/PrivateDBus.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNmName = "org.freedesktop.NetworkManager";
constexpr const char* kNmPath = "/org/freedesktop/NetworkManager";
constexpr const char* kNmIntrospection =
    "<node><interface name='org.freedesktop.NetworkManager'>"
    "<property name='PrimaryConnectionType' type='s' access='read'/>"
    "</interface></node>";

// NetworkManager's PrimaryConnectionType property, served from a thread of its own (the shell's
// side makes synchronous calls from the main thread).
class FakeNetworkManager {
 public:
  FakeNetworkManager(const std::string& address, std::string primaryType)
      : type_(std::move(primaryType)),
        service_(address, kNmPath, kNmIntrospection, {{}, [this](const std::string& name) -> GVariant* {
                                                        std::lock_guard lock(mutex_);
                                                        return name == "PrimaryConnectionType"
                                                                   ? g_variant_new_string(type_.c_str())
                                                                   : nullptr;
                                                      }}) {}

  // Owns the well-known name, as NetworkManager does when it starts.
  bool ownName() { return service_.ownName(kNmName); }

  void setPrimaryType(const std::string& type) {
    {
      std::lock_guard lock(mutex_);
      type_ = type;
    }
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "PrimaryConnectionType", g_variant_new_string(type.c_str()));
    service_.emitSignalOn("org.freedesktop.DBus.Properties", "PropertiesChanged",
                          g_variant_new("(sa{sv}as)", kNmName, &changed, nullptr));
  }

 private:
  std::mutex mutex_;
  std::string type_;
  test::DBusServiceThread service_;
};

// Runs the main loop until the listeners have been told of a change to expected, or fails after a
// generous limit. Several notices may arrive for one change (the proxy also reports the
// properties it reads when the name appears), so it waits for the value rather than counting.
::testing::AssertionResult changesTo(RunLoop& loop, int& notices, const Reachability& reachability,
                                     ConnectionType expected) {
  bool timedOut = false;
  auto guard = loop.scheduleTimer(5s, 0s, [&] {
    timedOut = true;
    loop.quit();
  });
  const int before = notices;
  while (!timedOut && (notices == before || reachability.connectionType() != expected)) {
    loop.run();  // the listener quits after each notice
  }
  if (timedOut) {
    return ::testing::AssertionFailure() << "no notice of the change to " << connectionTypeName(expected);
  }
  return ::testing::AssertionSuccess();
}

TEST(NetworkManagerReachabilityTest, LinkKindFollowsPrimaryConnectionTypeAndItsChanges) {
  ::setenv("GIO_USE_NETWORK_MONITOR", "base", 1);
  TempDir dir;
  test::PrivateDBus bus(dir.path(), test::PrivateDBus::Kind::System);
  ASSERT_FALSE(bus.address().empty());
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  auto mainLoop = std::make_shared<GMainRunLoop>();
  RunLoop::setMain(mainLoop);

  FakeNetworkManager nm(bus.address(), "802-11-wireless");
  GNetworkReachability reachability;
  ASSERT_TRUE(reachability.isReachable());
  // NetworkManager not on the bus yet: a reachable network counts as wifi.
  EXPECT_EQ(reachability.connectionType(), ConnectionType::Wifi);

  int notices = 0;
  reachability.addListener([&] {
    ++notices;
    mainLoop->quit();
  });

  ASSERT_TRUE(nm.ownName());
  nm.setPrimaryType("gsm");
  EXPECT_TRUE(changesTo(*mainLoop, notices, reachability, ConnectionType::Cellular));
  nm.setPrimaryType("802-3-ethernet");
  EXPECT_TRUE(changesTo(*mainLoop, notices, reachability, ConnectionType::Wifi));
  nm.setPrimaryType("cdma");
  EXPECT_TRUE(changesTo(*mainLoop, notices, reachability, ConnectionType::Cellular));
  nm.setPrimaryType("802-11-wireless");
  EXPECT_TRUE(changesTo(*mainLoop, notices, reachability, ConnectionType::Wifi));
  RunLoop::setMain(nullptr);
}

}  // namespace
}  // namespace tw
