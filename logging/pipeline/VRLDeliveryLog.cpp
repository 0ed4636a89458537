/*
 * Writes an output's delivery lines to the device log: each failure kind once per failing spell,
 * and success only the first time or after failures.
 */
#include "logging/pipeline/VRLDeliveryLog.h"

#include "platform/DeviceLog.h"

namespace tw {

void VRLDeliveryLog::sent() {
  if (!everSent_ || failing()) {
    deviceLog(category_, "Logs sent with success");
  }
  everSent_ = true;
  // Clearing the kinds lets each failure be logged again after the next success.
  said_.clear();
}

void VRLDeliveryLog::once(const std::string& kind, const std::string& line) {
  if (said_.insert(kind).second) {
    deviceLog(category_, line);
  }
}

void VRLDeliveryLog::always(const std::string& line) const { deviceLog(category_, line); }

}  // namespace tw
