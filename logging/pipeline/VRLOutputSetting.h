#pragma once

#include <functional>
#include <memory>
#include <string>

#include "logging/pipeline/VRLOutput.h"
#include "logging/pipeline/VRLSettings.h"

namespace tw {

// Which output to create, for which tag pattern, with which settings. Immutable.
class VRLOutputSetting {
 public:
  // Creates the output for a pipeline; a factory that returns null is dropped.
  using OutputClass =
      std::function<std::unique_ptr<VRLOutput>(VRLLogger& logger, const std::string& tagPattern)>;

  VRLOutputSetting(OutputClass outputClass, std::string tagPattern, VRLSettings settings = {})
      : outputClass_(std::move(outputClass)),
        tagPattern_(std::move(tagPattern)),
        settings_(std::move(settings)) {}

  // The setting for output type Output.
  template <typename Output>
  static VRLOutputSetting initWithOutput(std::string tagPattern, VRLSettings settings = {}) {
    return VRLOutputSetting(
        [](VRLLogger& logger, const std::string& pattern) {
          return std::make_unique<Output>(logger, pattern);
        },
        std::move(tagPattern), std::move(settings));
  }

  const OutputClass& outputClass() const { return outputClass_; }
  const std::string& tagPattern() const { return tagPattern_; }
  const VRLSettings& settings() const { return settings_; }

 private:
  OutputClass outputClass_;
  std::string tagPattern_;
  VRLSettings settings_;
};

}  // namespace tw
