// GNetworkReachability against a NetworkManager stand-in on a private system bus: a dbus-daemon of
// this test's own, whose address the process takes as its system bus. GIO's network monitor is
// pinned to its base implementation (always available), so the link kind is the only moving part.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/linux/GMainRunLoop.h"
#include "platform/linux/GNetworkReachability.h"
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

// A dbus-daemon on a socket in a temp folder, ended with the object.
class PrivateBus {
 public:
  explicit PrivateBus(const TempDir& dir) {
    const auto config = dir.path() / "bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>unix:path="
        << (dir.path() / "bus").string()
        << "</listen><auth>EXTERNAL</auth><policy context='default'>"
           "<allow send_destination='*' eavesdrop='true'/><allow eavesdrop='true'/>"
           "<allow own='*'/><allow user='*'/></policy></busconfig>\n";
    GError* error = nullptr;
    process_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon", "--nofork",
                                "--print-address", ("--config-file=" + config.string()).c_str(), nullptr);
    if (!process_) {
      ADD_FAILURE() << "cannot start dbus-daemon: " << error->message;
      g_error_free(error);
      return;
    }
    // The daemon prints its address once it listens.
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    gsize length = 0;
    char* line = g_data_input_stream_read_line(out, &length, nullptr, nullptr);
    if (line) {
      address_ = line;
      g_free(line);
    }
    g_object_unref(out);
  }
  ~PrivateBus() {
    if (process_) {
      g_subprocess_force_exit(process_);
      g_subprocess_wait(process_, nullptr, nullptr);
      g_object_unref(process_);
    }
  }
  const std::string& address() const { return address_; }

 private:
  GSubprocess* process_ = nullptr;
  std::string address_;
};

// NetworkManager's PrimaryConnectionType property, served from a thread of its own (the shell's
// side makes synchronous calls from the main thread).
class FakeNetworkManager {
 public:
  FakeNetworkManager(std::string address, std::string primaryType)
      : address_(std::move(address)), type_(std::move(primaryType)) {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return connection_ != nullptr || failed_; });
  }
  ~FakeNetworkManager() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }

  // Owns the well-known name, as NetworkManager does when it starts.
  bool ownName() {
    GVariant* reply =
        g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", kNmName, 4u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) {
      return false;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;  // primary owner
  }

  void setPrimaryType(const std::string& type) {
    {
      std::lock_guard lock(mutex_);
      type_ = type;
    }
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "PrimaryConnectionType", g_variant_new_string(type.c_str()));
    g_dbus_connection_emit_signal(connection_, nullptr, kNmPath, "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged",
                                  g_variant_new("(sa{sv}as)", kNmName, &changed, nullptr), nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

 private:
  static GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError**, gpointer self) {
    auto* nm = static_cast<FakeNetworkManager*>(self);
    std::lock_guard lock(nm->mutex_);
    return std::string(name) == "PrimaryConnectionType" ? g_variant_new_string(nm->type_.c_str()) : nullptr;
  }

  void serve() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kNmIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {nullptr, getProperty, nullptr, {}};
    if (connection) {
      g_dbus_connection_register_object(connection, kNmPath, node->interfaces[0], &vtable, this, nullptr,
                                        nullptr);
    }
    {
      std::lock_guard lock(mutex_);
      connection_ = connection;
      failed_ = connection == nullptr;
    }
    ready_.notify_all();
    if (connection) {
      g_main_loop_run(loop_);
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::string address_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::string type_;
  GDBusConnection* connection_ = nullptr;
  bool failed_ = false;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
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
  PrivateBus bus(dir);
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
