/*
 * Holds the process-wide protocol class list behind one mutex, which registration, removal,
 * copying and reset each take. The list is absent until the first registration and again after a
 * reset, and protocolClasses then reports nothing. pluginInitialize passes the web view's user
 * agent and the device's vendor identifier to TWHTTPFactory.
 */
#include "net/TWProtocolManagerPlugin.h"

#include <algorithm>
#include <mutex>

#include "net/TWHTTPFactory.h"
#include "platform/DeviceFacts.h"

namespace tw {
namespace {

using ProtocolList = std::vector<std::shared_ptr<const URLProtocolClass>>;

struct ManagerState {
  std::mutex mutex;
  std::optional<ProtocolList> list;  // comes into being with the first registration
};

ManagerState& state() {
  static ManagerState instance;
  return instance;
}

}  // namespace

bool TWProtocolManagerPlugin::registerClass(std::shared_ptr<const URLProtocolClass> protocolClass) {
  if (!protocolClass) return false;
  std::lock_guard lock(state().mutex);
  // Once created, the list stays present even when every class is unregistered: it is then empty,
  // not absent.
  if (!state().list) state().list.emplace();
  ProtocolList& list = *state().list;
  // The name decides the placement, but the leading run is compared by pointer: registering the
  // same loader object into [L, A] gives [L, L, A], while another object with that name goes to
  // the front.
  if (protocolClass->name() == kBridgeLoaderProtocolName) {
    // After the entries at the front that are this very class, so the loader stays first.
    auto firstOther =
        std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry != protocolClass; });
    list.insert(firstOther, std::move(protocolClass));
  } else {
    list.push_back(std::move(protocolClass));
  }
  return true;
}

void TWProtocolManagerPlugin::unregisterClass(const std::shared_ptr<const URLProtocolClass>& protocolClass) {
  if (!protocolClass) return;
  std::lock_guard lock(state().mutex);
  if (!state().list) return;
  // Entries are compared as shared pointers, that is by the object they point to.
  std::erase(*state().list, protocolClass);
}

std::optional<std::vector<std::shared_ptr<const URLProtocolClass>>>
TWProtocolManagerPlugin::protocolClasses() {
  std::lock_guard lock(state().mutex);
  return state().list;
}

void TWProtocolManagerPlugin::resetProtocolClasses() {
  std::lock_guard lock(state().mutex);
  state().list.reset();
}

void TWProtocolManagerPlugin::pluginInitialize() {
  // A missing engine or vendor identifier leaves the factory's current value in place.
  if (WebViewEngine* engine = webViewEngine()) TWHTTPFactory::setUserAgent(engine->userAgent());
  if (auto vendor = DeviceFacts::current().vendorIdentifier()) TWHTTPFactory::setDeviceUUID(*vendor);
}

}  // namespace tw
