#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tw::test {

// A dbus-daemon of a test's own, listening on a socket in folder, ended with the object: the session
// or system bus a test points the process at, so stand-ins of desktop services on it cannot meet
// another test's. address() is empty when the daemon did not start (the test has failed then).
class PrivateDBus {
 public:
  enum class Kind { Session, System };

  PrivateDBus(const std::filesystem::path& folder, Kind kind);
  ~PrivateDBus();
  PrivateDBus(const PrivateDBus&) = delete;
  PrivateDBus& operator=(const PrivateDBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  GSubprocess* process_ = nullptr;
  std::string address_;
};

// One object served on a bus from a thread of its own, as a service's process would: the process
// under test may call it synchronously from its main thread. Calls and property reads run on that
// thread. Stand-ins of desktop services build on it.
class DBusServiceThread {
 public:
  struct Handlers {
    // The reply to a method call (a tuple of the method's out arguments); null answers an error.
    std::function<GVariant*(const std::string& method, GVariant* parameters)> call;
    // A property's value; null for one it does not have.
    std::function<GVariant*(const std::string& property)> property;
  };

  // introspection: the object's one interface, as D-Bus introspection XML.
  DBusServiceThread(std::string address, std::string path, const char* introspection, Handlers handlers);
  ~DBusServiceThread();
  DBusServiceThread(const DBusServiceThread&) = delete;
  DBusServiceThread& operator=(const DBusServiceThread&) = delete;

  bool connected() const { return connection_ != nullptr; }
  // Owns the well-known name, as the service does once it starts; true when it is the owner.
  bool ownName(const char* name);
  // Emits a signal of the object's interface and waits until it is on its way. Any thread.
  void emitSignal(const char* signal, GVariant* parameters) { emitSignalOn(interface_.c_str(), signal, parameters); }
  // The same for a signal of another interface of the object (org.freedesktop.DBus.Properties).
  void emitSignalOn(const char* interface, const char* signal, GVariant* parameters);

 private:
  void serve(const char* introspection);

  std::string address_;
  std::string path_;
  std::string interface_;
  Handlers handlers_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
};

}  // namespace tw::test
