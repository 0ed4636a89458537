#pragma once

#include <set>
#include <string>

namespace tw {

// The device-log lines of an output's sending, one per change of state rather than one per
// attempt: an output that cannot reach its server for hours says so once, and says again when
// logs go through. Main thread only.
class VRLDeliveryLog {
 public:
  explicit VRLDeliveryLog(std::string category) : category_(std::move(category)) {}

  // A write succeeded: "Logs sent with success" the first time and after failures.
  void sent();
  // Writes line unless a line of this kind was written since the last success.
  void once(const std::string& kind, const std::string& line);
  // Writes line whatever was said before (losses, stopping).
  void always(const std::string& line) const;

  // A failure was reported since the last success.
  bool failing() const { return !said_.empty(); }

 private:
  std::string category_;
  bool everSent_ = false;
  std::set<std::string> said_;
};

}  // namespace tw
