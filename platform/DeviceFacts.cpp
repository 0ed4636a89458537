/*
 * Holds the process's DeviceFacts in one shared slot guarded by a mutex. The slot is filled from
 * the platform default on first use and can be replaced at any time; holders of currentShared keep
 * a replaced object alive.
 */
#include "platform/DeviceFacts.h"

#include <mutex>

namespace tw {
namespace {

std::mutex& factsMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<DeviceFacts>& factsSlot() {
  static std::shared_ptr<DeviceFacts> facts;
  return facts;
}

}  // namespace

DeviceFacts& DeviceFacts::current() { return *currentShared(); }

std::shared_ptr<DeviceFacts> DeviceFacts::currentShared() {
  std::lock_guard lock(factsMutex());
  auto& slot = factsSlot();
  if (!slot) {
    slot = createPlatformDefault();
  }
  return slot;
}

void DeviceFacts::setCurrent(std::shared_ptr<DeviceFacts> facts) {
  std::lock_guard lock(factsMutex());
  factsSlot() = std::move(facts);
}

}  // namespace tw
