/*
 * Keeps one process-wide Reachability in a slot behind a mutex: currentShared creates the platform
 * default on first use, setCurrent replaces it, and current hands out a reference to whatever is
 * installed.
 */
#include "platform/Reachability.h"

#include <mutex>

namespace tw {
namespace {

std::mutex& reachabilityMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<Reachability>& reachabilitySlot() {
  static std::shared_ptr<Reachability> reachability;
  return reachability;
}

}  // namespace

// The returned handle is gone after this line, so the reference lasts only while the slot still
// holds the object, until the next setCurrent.
Reachability& Reachability::current() { return *currentShared(); }

std::shared_ptr<Reachability> Reachability::currentShared() {
  std::lock_guard lock(reachabilityMutex());
  auto& slot = reachabilitySlot();
  if (!slot) {
    slot = createPlatformDefault();
  }
  return slot;
}

void Reachability::setCurrent(std::shared_ptr<Reachability> reachability) {
  std::lock_guard lock(reachabilityMutex());
  reachabilitySlot() = std::move(reachability);
}

std::string connectionTypeName(ConnectionType type) {
  switch (type) {
    case ConnectionType::None:
      return "none";
    case ConnectionType::Wifi:
      return "wifi";
    case ConnectionType::Cellular:
      return "cellular";
    case ConnectionType::Unknown:
      return "unknown";
  }
  // Reached only by a value outside the listed enumerators.
  return "unknown";
}

}  // namespace tw
