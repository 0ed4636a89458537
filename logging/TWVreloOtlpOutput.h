#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "logging/pipeline/VRLBufferedOutput.h"
#include "platform/net/URLError.h"

namespace tw {

class TWApiKeyManager;
class TWApplicationInfoProtocol;
class TWDeviceInfo;
class URLSession;

// Sends OpenTelemetry records as OTLP/JSON to "https://<host>/<app>/v1/logs" with the header
// "api-key". A rejected cached key (401/403) is dropped and the write tried once more with a new
// one. Chunks of 100 every 15 seconds, the base retry rule with two retries.
//
// Settings: "kApplicationUrl", "kHostname", "kUserAgent", "tidewell.app.key",
// "tidewell.env.key", "tidewell.tenant.key" (texts), "kApplicationInfo"
// (std::shared_ptr<TWApplicationInfoProtocol>), "kDeviceInfo" (std::shared_ptr<TWDeviceInfo>),
// "kApiKeyManager" (std::shared_ptr<TWApiKeyManager>).
class TWVreloOtlpOutput : public VRLBufferedOutput {
 public:
  static constexpr const char* kErrorDomain = "TWVreloOtlpOutputErrorDomain";
  static constexpr const char* kInstrumentationLibraryName = "tidewell-logger-plugin";
  static constexpr const char* kInstrumentationLibraryVersion = "6.1.1";

  using WriteCompletion = VRLBufferedOutput::WriteCompletion;
  using PostFailure = std::function<void(bool authFailed, const URLError& error)>;

  TWVreloOtlpOutput(VRLLogger& logger, std::string tagPattern);
  ~TWVreloOtlpOutput() override;

  std::string typeName() const override { return "TWVreloOtlpOutput"; }

  void configure(const VRLSettings& settings) override;
  void writeChunk(const VRLBufferedOutputChunk& chunk, WriteCompletion completion) override;

  Json otlpPayloadFromChunk(const VRLBufferedOutputChunk& chunk) const;
  std::string buildUrl() const;
  // Sends payload with a key from the manager; after an authorisation failure of a cached key
  // and with attemptLimit above 1, tries again with a newly fetched key. completion runs on any
  // thread.
  void writeLogs(const Json& payload, int attemptLimit, WriteCompletion completion);
  void postLogs(const Json& payload, const std::string& apiKey, Task success, PostFailure failure);

  const std::shared_ptr<TWApiKeyManager>& apiKeyManager() const { return apiKeyManager_; }

 private:
  struct Sender;
  static void writeLogs(std::shared_ptr<const Sender> sender, std::shared_ptr<const std::string> body,
                        int attemptLimit, WriteCompletion completion);
  static void postLogs(const std::shared_ptr<const Sender>& sender,
                       const std::shared_ptr<const std::string>& body, const std::string& apiKey,
                       Task success, PostFailure failure);
  std::shared_ptr<const Sender> sender();

  std::string applicationUrl_;
  std::string hostname_;
  std::string applicationKey_;
  std::string environmentKey_;
  std::string tenantKey_;
  std::string userAgent_;
  std::shared_ptr<TWApplicationInfoProtocol> applicationInfo_;
  std::shared_ptr<TWDeviceInfo> deviceInfo_;
  std::shared_ptr<TWApiKeyManager> apiKeyManager_;
  std::shared_ptr<URLSession> urlSession_;
};

}  // namespace tw
