#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/container/BridgePlugin.h"
#include "platform/net/URLProtocol.h"

namespace tw {

// Keeps the process-wide order in which URL sessions offer requests to URL protocol classes: the
// bridge loader's protocol ("TWBridgeLoaderURLProtocol") first, then every other class in the
// order it was first registered. This platform has no process-wide registry of URL protocols, so
// components register their classes here directly and TWHTTPFactory copies the list into every
// configuration it makes.
//
// At initialisation the plug-in gives the factory the web view's user agent and the device's
// vendor identifier (the factory keeps "n/a" when the machine has none).
class TWProtocolManagerPlugin final : public BridgePlugin {
 public:
  static constexpr const char* kBridgeLoaderProtocolName = "TWBridgeLoaderURLProtocol";

  // Adds protocolClass to the list: the bridge loader's class goes right after the leading run of
  // entries that are already that class (at the front otherwise), any other class at the end; a
  // class may stand in the list more than once. False, with the list unchanged, for no class.
  static bool registerClass(std::shared_ptr<const URLProtocolClass> protocolClass);
  // Removes every occurrence of protocolClass (compared by identity); nothing when no class was
  // ever registered.
  static void unregisterClass(const std::shared_ptr<const URLProtocolClass>& protocolClass);
  // A copy of the list in order, or nothing before the first registration.
  static std::optional<std::vector<std::shared_ptr<const URLProtocolClass>>> protocolClasses();
  // Forgets the list, as before the first registration (tests).
  static void resetProtocolClasses();

  void pluginInitialize() override;
};

}  // namespace tw
