/*
 * Plays the desktop notification service on a test's private bus. DBusServiceThread gets the
 * interface description and a handler, and call() answers each method, recording Notify and
 * CloseNotification under a mutex. notified() and closed() return copies of those records to the
 * test's thread. click() sends the ActionInvoked signal a real service sends on a user's click.
 */
#include "tests/test_util/FakeNotificationService.h"

namespace tw::test {

namespace {

// The argument types here match the format strings call() passes to g_variant_get, so changing a
// method's signature means changing both.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

}  // namespace

FakeNotificationService::FakeNotificationService(const std::string& address)
    : service_(address, "/org/freedesktop/Notifications", kIntrospection,
               {[this](const std::string& method, GVariant* parameters) { return call(method, parameters); }, {}}) {
  serving_ = service_.ownName("org.freedesktop.Notifications");
}

GVariant* FakeNotificationService::call(const std::string& method, GVariant* parameters) {
  if (method == "GetCapabilities") {
    const char* capabilities[] = {"actions", "body", nullptr};
    return g_variant_new("(^as)", capabilities);
  }
  if (method == "GetServerInformation") {
    return g_variant_new("(ssss)", "fake", "tidewell tests", "1", "1.2");
  }
  if (method == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    std::lock_guard lock(mutex_);
    closed_.push_back(id);
    return g_variant_new("()");
  }
  // Any method not handled above gets a null reply.
  if (method != "Notify") return nullptr;
  Notified notified;
  const char* appName = nullptr;
  const char* icon = nullptr;
  const char* summary = nullptr;
  const char* body = nullptr;
  GVariantIter* actions = nullptr;
  GVariantIter* hints = nullptr;
  gint32 timeout = 0;
  // The &s strings point into parameters and are copied into std::string fields below; the as and
  // a{sv} arguments come back as iterators that are freed after reading.
  g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &appName, &notified.replacesId, &icon, &summary, &body,
                &actions, &hints, &timeout);
  notified.appName = appName;
  notified.summary = summary;
  notified.body = body;
  for (const char* action = nullptr; g_variant_iter_next(actions, "&s", &action);) {
    notified.actions.emplace_back(action);
  }
  const char* key = nullptr;
  GVariant* value = nullptr;
  // Hint values arrive boxed in variants; only string ones are kept, and each boxed value is
  // unreferenced whether kept or not.
  while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) notified.hints[key] = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
  }
  g_variant_iter_free(actions);
  g_variant_iter_free(hints);
  std::lock_guard lock(mutex_);
  // A nonzero replacesId keeps that id without moving the counter; otherwise ids count up from 1,
  // so two new notifications get 1 and 2, and replacing 1 answers 1 again.
  notified.id = notified.replacesId ? notified.replacesId : nextId_++;
  notified_.push_back(notified);
  return g_variant_new("(u)", notified.id);
}

std::vector<FakeNotificationService::Notified> FakeNotificationService::notified() const {
  std::lock_guard lock(mutex_);
  return notified_;
}

std::vector<uint32_t> FakeNotificationService::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void FakeNotificationService::click(uint32_t id, const std::string& actionKey) {
  // The signal goes out for any id, whether it was notified or not.
  service_.emitSignal("ActionInvoked", g_variant_new("(us)", id, actionKey.c_str()));
}

}  // namespace tw::test
