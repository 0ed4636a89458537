#pragma once

#include <string>

#include "logging/pipeline/VRLLog.h"

namespace tw {

class VRLLogger;
class VRLLogStore;

// Where logs go. The base does nothing; buffered outputs store and send, the console prints.
// Every operation runs on the main thread.
class VRLOutput {
 public:
  // logger owns the output and outlives it.
  VRLOutput(VRLLogger& logger, std::string tagPattern);
  virtual ~VRLOutput() = default;
  VRLOutput(const VRLOutput&) = delete;
  VRLOutput& operator=(const VRLOutput&) = delete;

  // The output's type name; it prefixes the keys of the output's logs in the store, so logs left
  // by an earlier run are found only by an output of the same type.
  virtual std::string typeName() const { return "VRLOutput"; }

  const std::string& identifier() const { return identifier_; }
  const std::string& tagPattern() const { return tagPattern_; }
  VRLLogger& logger() const { return logger_; }
  VRLLogStore& logStore() const;

  // Called by the pipeline once, right after it made the output and before anything else.
  virtual void configure() {}
  virtual void start() {}
  virtual void resume() {}
  virtual void suspend() {}
  virtual void emitLog(const VRLLog& log) { (void)log; }

 private:
  std::string identifier_;
  std::string tagPattern_;
  VRLLogger& logger_;
};

}  // namespace tw
