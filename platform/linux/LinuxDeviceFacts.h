#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/DeviceFacts.h"

namespace tw {

// DeviceFacts read from the running Linux system. The files are injectable so tests can give a
// machine identity of their own.
class LinuxDeviceFacts final : public DeviceFacts {
 public:
  struct Sources {
    std::filesystem::path machineId = "/etc/machine-id";
    std::filesystem::path productName = "/sys/class/dmi/id/product_name";
    std::filesystem::path osRelease = "/etc/os-release";
  };

  explicit LinuxDeviceFacts(std::string appId);
  LinuxDeviceFacts(std::string appId, Sources sources);

  std::optional<std::string> vendorIdentifier() const override;
  std::string hardwareModel() const override;
  std::string systemName() const override;
  std::string systemVersion() const override;

  // The machine's app-specific id, as systemd derives it: HMAC-SHA256 keyed by the 16 machine-id
  // bytes over the 16 app-id bytes, the first 16 bytes of the result made a version-4 UUID.
  static std::array<uint8_t, 16> appSpecificId(const std::array<uint8_t, 16>& machineId,
                                               const std::array<uint8_t, 16>& appId);
  // The 128-bit app id for an app id string: the first 16 bytes of its SHA-256.
  static std::array<uint8_t, 16> appIdBytes(const std::string& appId);
  // The 32 hexadecimal digits of a machine-id file (a trailing newline allowed), or absent.
  static std::optional<std::array<uint8_t, 16>> parseMachineId(const std::string& text);

 private:
  std::string appId_;
  Sources sources_;
};

}  // namespace tw
