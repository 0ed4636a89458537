#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/ExternalURLOpener.h"

namespace tw::test {

// Records what would have been opened outside the app (the desktop's browser, another program).
class RecordingOpener final : public ExternalURLOpener {
 public:
  void open(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

}  // namespace tw::test
