#include "platform/DeviceFacts.h"

#include <mutex>

#include "platform/FileLocations.h"
#include "platform/linux/LinuxDeviceFacts.h"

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
    slot = std::make_shared<LinuxDeviceFacts>(FileLocations::appId());
  }
  return slot;
}

void DeviceFacts::setCurrent(std::shared_ptr<DeviceFacts> facts) {
  std::lock_guard lock(factsMutex());
  factsSlot() = std::move(facts);
}

}  // namespace tw
