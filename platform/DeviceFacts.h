#pragma once

#include <memory>
#include <optional>
#include <string>

namespace tw {

// Facts about the machine the shell runs on. The Linux implementation reads them from the system;
// tests substitute fixed values (machine identity cannot be driven here).
class DeviceFacts {
 public:
  virtual ~DeviceFacts() = default;

  // Stable per app and machine: an app-specific UUID derived from /etc/machine-id, upper-case
  // hexadecimal with hyphens. Absent when the machine has no identity.
  virtual std::optional<std::string> vendorIdentifier() const = 0;
  // DMI product name, or the machine architecture.
  virtual std::string hardwareModel() const = 0;
  // "Linux".
  virtual std::string systemName() const = 0;
  // The distribution's VERSION_ID from /etc/os-release (or the kernel release).
  virtual std::string systemVersion() const = 0;

  static DeviceFacts& current();
  // The same object as a shared handle, for holders that must stay valid across a later
  // setCurrent.
  static std::shared_ptr<DeviceFacts> currentShared();
  static void setCurrent(std::shared_ptr<DeviceFacts> facts);  // tests

 private:
  // The platform's facts for this app, defined beside them (LinuxDeviceFacts).
  static std::shared_ptr<DeviceFacts> createPlatformDefault();
};

}  // namespace tw
