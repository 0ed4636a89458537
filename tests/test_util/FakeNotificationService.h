#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/test_util/PrivateDBus.h"

namespace tw::test {

// The desktop's notification service (org.freedesktop.Notifications, as GNotification talks to it
// outside a sandbox) on a test's own bus: it records what it is sent and can play the user's click.
class FakeNotificationService {
 public:
  struct Notified {
    uint32_t id = 0;
    std::string appName;
    uint32_t replacesId = 0;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    // Hints whose values are texts ("desktop-entry", "image-path"); others left out.
    std::map<std::string, std::string> hints;
  };

  // Serves on the bus at address and owns the service's name.
  explicit FakeNotificationService(const std::string& address);

  bool isServing() const { return serving_; }
  std::vector<Notified> notified() const;
  std::vector<uint32_t> closed() const;
  // The user clicks the notification id ("default" is its body, other keys its buttons).
  void click(uint32_t id, const std::string& actionKey = "default");

 private:
  GVariant* call(const std::string& method, GVariant* parameters);

  mutable std::mutex mutex_;
  std::vector<Notified> notified_;
  std::vector<uint32_t> closed_;
  uint32_t nextId_ = 1;
  DBusServiceThread service_;
  bool serving_ = false;
};

}  // namespace tw::test
