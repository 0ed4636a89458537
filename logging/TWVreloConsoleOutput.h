#pragma once

#include <optional>
#include <string>

#include "logging/pipeline/VRLOutput.h"

namespace tw {

// Writes every record to the device log at once (all levels, trace included); stores nothing.
// Reads both record formats.
class TWVreloConsoleOutput : public VRLOutput {
 public:
  using VRLOutput::VRLOutput;

  std::string typeName() const override { return "TWVreloConsoleOutput"; }
  // "[module] message : stack": the module when the log names its source, the stack when the
  // record has a non-empty one.
  void emitLog(const VRLLog& log) override;

  // The OTLP body's "stringValue", else the Brume "message".
  static std::optional<std::string> getMessageFromUserInfo(const Json& record);
  // The OTLP "exception.stacktrace" attribute, else the Brume "stack".
  static std::optional<std::string> getStackFromUserInfo(const Json& record);
};

}  // namespace tw
