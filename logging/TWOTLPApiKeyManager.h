#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logging/TWApiKeyManager.h"
#include "platform/SerialQueue.h"
#include "platform/net/URLSessionConfiguration.h"

namespace tw {

class URLSession;
class UserDefaults;

// Fetches the API key from "https://<host>/<app>/moduleservices/clientsettingsinfo"
// ("clientSettings" / "LoggerApiKey") and caches it in the user defaults under
// "com.Tidewell.TWLogger.ApiKey" (a file of mode 0600). Callers that ask while a fetch is under
// way wait for that same fetch. The key is a secret: it never appears in a log line.
//
// State changes and every callback run on the serial queue "com.Tidewell.TWLogger.ApiKey.queue".
// Requests from any thread.
class TWOTLPApiKeyManager final : public TWApiKeyManager {
 public:
  static constexpr const char* kApiKeyDefaultsKey = "com.Tidewell.TWLogger.ApiKey";
  static constexpr const char* kErrorDomain = "TWOTLPApiKeyManagerErrorDomain";

  // The manager of the app's user defaults.
  static std::shared_ptr<TWOTLPApiKeyManager> managerWithHostname(
      const std::string& hostname, const std::string& applicationUrl,
      const URLSessionConfigurationSource& sessionConfiguration);
  // defaults must outlive the manager. The manager's session is made here from
  // sessionConfiguration, one connection per host.
  TWOTLPApiKeyManager(std::string hostname, std::string applicationUrl, UserDefaults& defaults,
                      const URLSessionConfigurationSource& sessionConfiguration);
  ~TWOTLPApiKeyManager() override;

  void invalidateApiKeyWithCompletionHandler(Task completion) override;
  void getApiKeyWithSuccessHandler(SuccessHandler success, FailureHandler failure) override;

  // One client-settings request; success with a non-empty key, else the error.
  void requestApiKeyWithSuccessHandler(std::function<void(const std::string& key)> success,
                                       FailureHandler failure);
  std::optional<std::string> getApiKeyFromUserDefaults() const;
  // Stores key, or removes the entry for an absent key.
  void storeApiKeyInUserDefaults(const std::optional<std::string>& key);
  std::string getRestApiUrl() const;

 private:
  void finishFetch(const std::optional<std::string>& key, const std::optional<URLError>& error);

  std::string hostname_;
  std::string applicationUrl_;
  UserDefaults& defaults_;
  // Touched only on queue_.
  bool requesting_ = false;
  std::vector<SuccessHandler> successHandlers_;
  std::vector<FailureHandler> failureHandlers_;
  // Destroyed after the session, so the session's last answers still find the queue.
  std::unique_ptr<SerialQueue> queue_;
  std::shared_ptr<URLSession> urlSession_;
};

}  // namespace tw
