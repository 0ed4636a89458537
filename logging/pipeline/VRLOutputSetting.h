#pragma once

#include <functional>
#include <memory>
#include <string>

#include "logging/pipeline/VRLMakeWith.h"
#include "logging/pipeline/VRLOutput.h"

namespace tw {

// Which output to create, for which tag pattern. Immutable.
class VRLOutputSetting {
 public:
  // Creates the output for a pipeline; a factory that returns null is dropped.
  using OutputClass =
      std::function<std::unique_ptr<VRLOutput>(VRLLogger& logger, const std::string& tagPattern)>;

  VRLOutputSetting(OutputClass outputClass, std::string tagPattern)
      : outputClass_(std::move(outputClass)), tagPattern_(std::move(tagPattern)) {}

  // The setting for output type Output, made as Output(logger, tagPattern, arguments...) with
  // copies of arguments.
  template <typename Output, typename... Arguments>
  static VRLOutputSetting initWithOutput(std::string tagPattern, Arguments... arguments) {
    return VRLOutputSetting(vrlMakeWith<VRLOutput, Output>(std::move(arguments)...), std::move(tagPattern));
  }

  const OutputClass& outputClass() const { return outputClass_; }
  const std::string& tagPattern() const { return tagPattern_; }

 private:
  OutputClass outputClass_;
  std::string tagPattern_;
};

}  // namespace tw
