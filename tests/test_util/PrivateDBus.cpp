/*
 * Runs a private dbus-daemon from a generated configuration file and serves one D-Bus object from
 * a dedicated GLib thread. PrivateDBus writes bus.conf, spawns the daemon and reads the bus
 * address from its stdout. DBusServiceThread connects to that address on its own thread and main
 * context, and registers the object there. Method calls and property reads then run on that thread
 * through the Handlers. ownName and the signal emitters can be called from other threads once the
 * constructor has returned.
 */
#include "tests/test_util/PrivateDBus.h"

#include <sys/prctl.h>

#include <csignal>
#include <fstream>

namespace tw::test {

PrivateDBus::PrivateDBus(const std::filesystem::path& folder, Kind kind) {
  std::filesystem::create_directories(folder);
  const auto config = folder / "bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>"
                        << (kind == Kind::Session ? "session" : "system") << "</type><listen>unix:path="
                        << (folder / "bus").string()
                        << "</listen><auth>EXTERNAL</auth><policy context='default'>"
                           "<allow send_destination='*' eavesdrop='true'/><allow eavesdrop='true'/>"
                           "<allow own='*'/><allow user='*'/></policy></busconfig>\n";
  // stdout is piped only so the address printed by --print-address can be read back below.
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  // The daemon ends with the test's process, however that ends.
  g_subprocess_launcher_set_child_setup(
      launcher, [](gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr, nullptr);
  const std::string configOption = "--config-file=" + config.string();
  process_ = g_subprocess_launcher_spawn(launcher, nullptr, "dbus-daemon", "--nofork", "--print-address",
                                         configOption.c_str(), nullptr);
  g_object_unref(launcher);
  // If spawning fails, address_ stays empty and the destructor has no process to stop.
  if (!process_) return;
  // The daemon prints its address once it listens.
  GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
  gsize length = 0;
  // This read blocks until the daemon prints its first line. If the daemon exits first, line is
  // null and address_ stays empty.
  char* line = g_data_input_stream_read_line(out, &length, nullptr, nullptr);
  if (line) {
    address_ = line;
    g_free(line);
  }
  g_object_unref(out);
}

PrivateDBus::~PrivateDBus() {
  if (process_) {
    // force_exit kills the daemon outright. The wait reaps it before the GSubprocess is released.
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }
}

DBusServiceThread::DBusServiceThread(std::string address, std::string path, const char* introspection,
                                     Handlers handlers)
    : address_(std::move(address)),
      path_(std::move(path)),
      handlers_(std::move(handlers)),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)) {
  thread_ = std::thread([this, introspection] { serve(introspection); });
  // The constructor waits for serve() to publish connection_ and interface_, so connected() and
  // emitSignal() can be used once it returns.
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return started_; });
}

DBusServiceThread::~DBusServiceThread() {
  // With no connection, serve() never ran the loop and has already returned, so only the join is
  // needed.
  if (connection_) {
    // The quit is queued on the service thread's own context, so the loop stops from inside its
    // own dispatch.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
  }
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

bool DBusServiceThread::ownName(const char* name) {
  if (!connection_) return false;
  // This is a blocking call on the caller's thread through the shared connection, while the
  // service thread keeps dispatching. A timeout of -1 means the default timeout.
  GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!reply) return false;
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  return result == 1;  // primary owner
}

void DBusServiceThread::emitSignalOn(const char* interface, const char* signal, GVariant* parameters) {
  if (!connection_) {
    // ref_sink followed by unref frees a floating parameters value, as the emit call would have
    // consumed it.
    g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  g_dbus_connection_emit_signal(connection_, nullptr, path_.c_str(), interface, signal, parameters, nullptr);
  // The flush returns only once the signal is written to the bus socket.
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

void DBusServiceThread::serve(const char* introspection) {
  // The connection is created while context_ is the thread default, so its incoming calls are
  // dispatched by loop_ on this thread.
  g_main_context_push_thread_default(context_);
  // As a message-bus connection it also registers with the daemon and gets a unique name. On
  // failure connection is null.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
  // The vtable is static and shared by all instances. The `this` passed as user data selects the
  // service.
  static const GDBusInterfaceVTable vtable = {
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
          GDBusMethodInvocation* invocation, gpointer self) {
        auto* service = static_cast<DBusServiceThread*>(self);
        GVariant* reply = service->handlers_.call ? service->handlers_.call(method, parameters) : nullptr;
        if (reply) {
          g_dbus_method_invocation_return_value(invocation, reply);
        } else {
          // A null reply becomes a Failed error whose message is the method name.
          g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", method);
        }
      },
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
          gpointer self) -> GVariant* {
        auto* service = static_cast<DBusServiceThread*>(self);
        return service->handlers_.property ? service->handlers_.property(name) : nullptr;
      },
      nullptr,
      {}};
  // Only the first interface in the XML is registered. Its name becomes the default for
  // emitSignal().
  if (connection && node && node->interfaces && node->interfaces[0]) {
    interface_ = node->interfaces[0]->name;
    g_dbus_connection_register_object(connection, path_.c_str(), node->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
  }
  {
    // The mutex publishes connection_ and started_ together to the waiting constructor.
    std::lock_guard lock(mutex_);
    connection_ = connection;
    started_ = true;
  }
  ready_.notify_all();
  if (connection) {
    g_main_loop_run(loop_);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  if (node) g_dbus_node_info_unref(node);
  g_main_context_pop_thread_default(context_);
}

}  // namespace tw::test
