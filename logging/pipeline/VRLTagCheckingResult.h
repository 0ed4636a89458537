#pragma once

#include <optional>
#include <string>

namespace tw {

// The outcome of matching a tag against a tag pattern, with the text a wildcard captured.
struct VRLTagCheckingResult {
  bool matched = false;
  std::optional<std::string> capturedString;

  static VRLTagCheckingResult failureResult() { return {}; }
  static VRLTagCheckingResult successResult() { return {true, std::nullopt}; }
  static VRLTagCheckingResult successResultWithCapturedString(std::string captured) {
    return {true, std::move(captured)};
  }
};

}  // namespace tw
