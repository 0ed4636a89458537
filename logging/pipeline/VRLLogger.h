#pragma once

#include <any>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "logging/pipeline/VRLFilter.h"
#include "logging/pipeline/VRLLoggerConfiguration.h"
#include "logging/pipeline/VRLOutput.h"
#include "logging/pipeline/VRLTagCheckingResult.h"
#include "platform/NotificationCenter.h"
#include "platform/WeakPtr.h"

namespace tw {

// App-lifecycle notifications the pipeline follows: outputs are suspended while the app is in the
// background and resumed when it returns.
inline constexpr const char* kApplicationDidEnterBackgroundNotification =
    "TWApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillEnterForegroundNotification =
    "TWApplicationWillEnterForegroundNotification";

// The log pipeline: objects posted under a tag pass the filters whose pattern matches the tag;
// the logs they make go to every output whose pattern matches the log's tag.
//
// The pipeline lives on the main thread: it is built and destroyed there, and filters and
// outputs only ever run there. postLog may be called from any thread; posts from other threads
// are handed to the main run loop, which keeps each thread's logs in their posting order.
class VRLLogger {
 public:
  // Builds the filters and outputs of configuration, configures them and starts the outputs.
  explicit VRLLogger(VRLLoggerConfiguration configuration);
  ~VRLLogger();
  VRLLogger(const VRLLogger&) = delete;
  VRLLogger& operator=(const VRLLogger&) = delete;

  // Routes object (of any type; the filters decide what they accept). Any thread.
  void postLog(std::any object, const std::string& tag);
  // The logs the filters make of object (the first half of postLog). Main thread.
  std::vector<VRLLog> filteredLogsWithObject(const std::any& object, const std::string& tag);

  static VRLTagCheckingResult matchesTag(std::string_view tag, std::string_view pattern);

  // The time stamped on new logs (the main run loop's clock).
  VRLLog::Date currentDate() const;
  VRLLogStore& logStore() const { return *configuration_.logStore; }
  const VRLLoggerConfiguration& configuration() const { return configuration_; }

  // Suspends every output and drops filters and outputs. Runs on destruction.
  void shutdown();
  void applicationDidEnterBackground();
  void applicationWillEnterForeground();

  const std::map<std::string, std::unique_ptr<VRLFilter>>& filters() const { return filters_; }
  const std::map<std::string, std::unique_ptr<VRLOutput>>& outputs() const { return outputs_; }
  const std::map<std::string, std::string>& filterReactionTagPatterns() const {
    return filterReactionTagPatterns_;
  }
  const std::map<std::string, std::string>& outputReactionTagPatterns() const {
    return outputReactionTagPatterns_;
  }

 private:
  void route(const std::any& object, const std::string& tag);

  VRLLoggerConfiguration configuration_;
  std::unique_ptr<VRLFilter> defaultFilter_;
  std::map<std::string, std::unique_ptr<VRLFilter>> filters_;
  std::map<std::string, std::string> filterReactionTagPatterns_;
  std::map<std::string, std::unique_ptr<VRLOutput>> outputs_;
  std::map<std::string, std::string> outputReactionTagPatterns_;
  std::vector<NotificationCenter::Token> observers_;
  // Last, so queued work finds the object gone from the start of its destruction.
  WeakPtrFactory<VRLLogger> weakFactory_{this};
};

}  // namespace tw
