#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include "logging/TWLogger.h"
#include "tests/test_util/RecordingLoggerEngine.h"

namespace tw::test {

// Installs a fresh recording engine behind the shared logger for one test; the cache's components
// take the shared logger at creation and log through it with module "TWCache".
class CacheTestLog {
 public:
  CacheTestLog() : engine_(std::make_shared<RecordingLoggerEngine>()) {
    TWLogger* logger = TWLogger::initializeWithEngine(engine_);
    logger->setLoggerEngine(engine_);
  }

  // Whether a line at level containing text was logged under "TWCache".
  bool contains(TWLogLevel level, const std::string& text) const {
    auto calls = engine_->calls();
    return std::any_of(calls.begin(), calls.end(), [&](const RecordingLoggerEngine::Call& call) {
      return call.level == level && call.module == std::string("TWCache") &&
             call.message.find(text) != std::string::npos;
    });
  }
  int count(TWLogLevel level, const std::string& text) const {
    auto calls = engine_->calls();
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [&](const RecordingLoggerEngine::Call& call) {
          return call.level == level && call.message.find(text) != std::string::npos;
        }));
  }
  std::string dump() const {
    std::string out;
    for (const auto& call : engine_->calls())
      out += std::to_string(static_cast<int>(call.level)) + " " + call.message + "\n";
    return out;
  }

 private:
  std::shared_ptr<RecordingLoggerEngine> engine_;
};

}  // namespace tw::test
