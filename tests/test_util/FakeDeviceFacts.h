/*
 * Answers device questions with fixed values held in public fields, so a test can set each answer
 * before the code under test reads it.
 */
#pragma once

#include <optional>
#include <string>

#include "platform/DeviceFacts.h"

namespace tw {

// Fixed device facts for tests; every field can be changed.
class FakeDeviceFacts final : public DeviceFacts {
 public:
  std::optional<std::string> vendorIdentifier() const override { return vendorId; }
  std::string hardwareModel() const override { return model; }
  std::string systemName() const override { return name; }
  std::string systemVersion() const override { return version; }

  // Set to std::nullopt to make vendorIdentifier() report no identifier.
  std::optional<std::string> vendorId = "5B1D4C3A-0F6E-4A2B-9C8D-7E6F5A4B3C2D";
  std::string model = "Tidewell Test Machine";
  std::string name = "Linux";
  std::string version = "12";
};

}  // namespace tw
