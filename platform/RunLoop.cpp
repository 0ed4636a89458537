#include "platform/RunLoop.h"

#include <mutex>

namespace tw {
namespace {

std::mutex& mainMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<RunLoop>& mainSlot() {
  static std::shared_ptr<RunLoop> loop;
  return loop;
}

}  // namespace

RunLoop& RunLoop::main() {
  std::lock_guard lock(mainMutex());
  auto& slot = mainSlot();
  if (!slot) {
    // Bound to the process's main thread even when a worker asks first: a worker must never
    // take itself for the main thread and run main-thread work in place.
    slot = createPlatformMain();
  }
  return *slot;
}

void RunLoop::setMain(std::shared_ptr<RunLoop> loop) {
  std::lock_guard lock(mainMutex());
  mainSlot() = std::move(loop);
}

}  // namespace tw
