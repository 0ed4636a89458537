/*
 * Builds the configured filters and outputs and routes each posted object through them. Filters
 * whose pattern matches the tag make logs, or the default filter does when none does. Each log
 * then goes to every output whose pattern matches the log's tag. Posts from other threads and
 * lifecycle notifications are moved onto the main run loop, and a weak pointer drops them once the
 * logger is gone.
 */
#include "logging/pipeline/VRLLogger.h"

#include "platform/RunLoop.h"

namespace tw {

namespace {

// E.g. "a.b" gives ["a", "b"], "a." gives ["a", ""] and "" gives [""]; the views point into text.
std::vector<std::string_view> splitAtPoints(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t point = text.find('.', start);
    if (point == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, point - start));
    start = point + 1;
  }
}

// E.g. ["a", "b", "c"] from 1 gives "b.c".
std::string join(const std::vector<std::string_view>& parts, size_t from) {
  std::string text;
  for (size_t i = from; i < parts.size(); ++i) {
    if (i > from) {
      text += '.';
    }
    text += parts[i];
  }
  return text;
}

}  // namespace

VRLLogger::VRLLogger(VRLLoggerConfiguration configuration) : configuration_(std::move(configuration)) {
  // The pipeline is built on the main thread. Ask for the main loop here, before the store's
  // queue posts its first completion: the process's main loop belongs to the first thread that
  // asks for it, and posts from this thread would otherwise all be deferred.
  RunLoop::main();
  if (!configuration_.logStore) {
    configuration_.logStore = VRLLogStore::defaultLogStore();
  }
  // The result is ignored: an unprepared store still serves requests through an empty connection.
  configuration_.logStore->prepare();

  // The empty pattern here is never matched; this filter runs only when no configured filter gives
  // logs.
  defaultFilter_ = std::make_unique<VRLFilter>(*this, "");
  for (const VRLFilterSetting& setting : configuration_.filterSettings) {
    // Settings with no factory, or whose factory gives null, are skipped.
    std::unique_ptr<VRLFilter> filter =
        setting.filterClass() ? setting.filterClass()(*this, setting.tagPattern()) : nullptr;
    if (!filter) {
      continue;
    }
    filterReactionTagPatterns_[filter->identifier()] = setting.tagPattern();
    filters_[filter->identifier()] = std::move(filter);
  }
  for (const VRLOutputSetting& setting : configuration_.outputSettings) {
    std::unique_ptr<VRLOutput> output =
        setting.outputClass() ? setting.outputClass()(*this, setting.tagPattern()) : nullptr;
    if (!output) {
      continue;
    }
    // Configured before it is registered, and before any output starts.
    output->configure();
    outputReactionTagPatterns_[output->identifier()] = setting.tagPattern();
    outputs_[output->identifier()] = std::move(output);
  }

  // The lifecycle may be posted from any thread; the outputs are touched only on the main thread.
  auto& center = NotificationCenter::defaultCenter();
  observers_.push_back(center.addObserver(kApplicationDidEnterBackgroundNotification,
                                          [this, watch = weakFactory_.weakPtr()](const Notification&) {
                                            RunLoop::main().runOrPost([this, watch] {
                                              if (watch) {
                                                applicationDidEnterBackground();
                                              }
                                            });
                                          }));
  observers_.push_back(center.addObserver(kApplicationWillEnterForegroundNotification,
                                          [this, watch = weakFactory_.weakPtr()](const Notification&) {
                                            RunLoop::main().runOrPost([this, watch] {
                                              if (watch) {
                                                applicationWillEnterForeground();
                                              }
                                            });
                                          }));

  // Started last, once every output is configured and the lifecycle observers are registered.
  for (auto& [identifier, output] : outputs_) {
    output->start();
  }
}

VRLLogger::~VRLLogger() { shutdown(); }

void VRLLogger::shutdown() {
  // Observers go first, so no new lifecycle posts are made; a second call finds everything empty.
  for (NotificationCenter::Token token : observers_) {
    NotificationCenter::defaultCenter().removeObserver(token);
  }
  observers_.clear();
  filters_.clear();
  filterReactionTagPatterns_.clear();
  for (auto& [identifier, output] : outputs_) {
    output->suspend();
  }
  outputs_.clear();
  outputReactionTagPatterns_.clear();
}

void VRLLogger::applicationDidEnterBackground() {
  for (auto& [identifier, output] : outputs_) {
    output->suspend();
  }
}

void VRLLogger::applicationWillEnterForeground() {
  for (auto& [identifier, output] : outputs_) {
    output->resume();
  }
}

VRLLog::Date VRLLogger::currentDate() const {
  // Truncates the main loop's wall clock to the resolution of VRLLog::Date.
  return std::chrono::time_point_cast<VRLLog::Date::duration>(RunLoop::main().clock().wallNow());
}

void VRLLogger::postLog(std::any object, const std::string& tag) {
  RunLoop& main = RunLoop::main();
  // On the main thread, routing happens at once, ahead of anything already posted.
  if (main.isCurrent()) {
    route(object, tag);
    return;
  }
  // The buffers have no lock: emission from other threads waits its turn on the main loop,
  // which runs posts in order.
  main.post([this, watch = weakFactory_.weakPtr(), object = std::move(object), tag] {
    if (watch) {
      route(object, tag);
    }
  });
}

void VRLLogger::route(const std::any& object, const std::string& tag) {
  for (const VRLLog& log : filteredLogsWithObject(object, tag)) {
    for (auto& [identifier, output] : outputs_) {
      // Each output's pattern was entered under its identifier in the constructor.
      if (matchesTag(log.tag(), outputReactionTagPatterns_[identifier]).matched) {
        output->emitLog(log);
      }
    }
  }
}

std::vector<VRLLog> VRLLogger::filteredLogsWithObject(const std::any& object, const std::string& tag) {
  std::vector<VRLLog> logs;
  // Filters run in identifier order, and every matching filter contributes its logs.
  for (auto& [identifier, filter] : filters_) {
    const VRLTagCheckingResult match = matchesTag(tag, filterReactionTagPatterns_[identifier]);
    if (match.matched) {
      for (VRLLog& log : filter->logsWithObject(object, tag, match.capturedString)) {
        logs.push_back(std::move(log));
      }
    }
  }
  if (logs.empty()) {
    logs = defaultFilter_->logsWithObject(object, tag, std::nullopt);
  }
  return logs;
}

VRLTagCheckingResult VRLLogger::matchesTag(std::string_view tag, std::string_view pattern) {
  // An exact match wins first, e.g. "app.net" against "app.net".
  if (tag == pattern) {
    return VRLTagCheckingResult::successResult();
  }
  const auto patternParts = splitAtPoints(pattern);
  const auto tagParts = splitAtPoints(tag);
  const size_t n = patternParts.size();
  const size_t m = tagParts.size();
  // n is at least 1, since splitting always yields one part.
  const size_t fixed = n - 1;
  const auto fixedPartsEqual = [&] {
    for (size_t i = 0; i < fixed; ++i) {
      if (patternParts[i] != tagParts[i]) {
        return false;
      }
    }
    return true;
  };
  // E.g. "app.**" matches "app" with capture "" and "app.net.http" with capture "net.http", but
  // not "web.x".
  if (patternParts.back() == "**") {
    if (m < fixed || !fixedPartsEqual()) {
      return VRLTagCheckingResult::failureResult();
    }
    return VRLTagCheckingResult::successResultWithCapturedString(m > fixed ? join(tagParts, fixed) : "");
  }
  // E.g. "app.*" matches "app.net" with capture "net", but not "app.net.http", since the part
  // counts must be equal.
  if (patternParts.back() == "*" && m == n && fixedPartsEqual()) {
    return VRLTagCheckingResult::successResultWithCapturedString(std::string(tagParts.back()));
  }
  return VRLTagCheckingResult::failureResult();
}

}  // namespace tw
