#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "logging/TWOtlpPayload.h"
#include "logging/TWVreloOtlpOutputOptions.h"
#include "logging/pipeline/VRLBufferedOutput.h"
#include "platform/Status.h"
#include "platform/net/HTTPHeaders.h"
#include "platform/net/URLError.h"
#include "platform/net/URLRequest.h"

namespace tw {

class TWApiKeyManager;
class TWApplicationInfoProtocol;
class TWDeviceInfo;
class URLSession;

// Sends OpenTelemetry records as OTLP/JSON to the OTLP logs endpoint, by default
// "https://<host>/<app>/v1/logs" with the header "api-key". A rejected cached key (401/403) is
// dropped and the write tried once more with a new one. Chunks of 100 every 15 seconds, back to
// back while a backlog lasts, with the base's retries and back-off.
//
// Answers follow OTLP/HTTP: 2xx is sent; 429, 502, 503, 504, other 5xx and network failures are
// retried, honouring Retry-After; 404 means the endpoint is missing (sending stops after a few);
// any other 4xx drops the chunk with one line. An unknown payload format or an endpoint that is
// not https (or http to this machine) falls back to the default, with a line in the device log.
// Another endpoint than the default (a collector) never gets the app server's API key: it gets
// the headers of "OtlpHeaders" instead, and only it does.
class TWVreloOtlpOutput : public VRLBufferedOutput {
 public:
  static constexpr const char* kErrorDomain = "TWVreloOtlpOutputErrorDomain";
  static constexpr const char* kInstrumentationLibraryName = TWOtlpPayload::kScopeName;
  static constexpr const char* kInstrumentationLibraryVersion = TWOtlpPayload::kScopeVersion;
  // With compression on, bodies larger than this go gzip-compressed; smaller ones gain nothing.
  static constexpr size_t kCompressionThreshold = 1024;

  // Whether a log request carries the app server's API key: always for the server's own endpoint
  // (fetched before the first request, as it expects), never for another endpoint.
  enum class ApiKeyUse { Always, Never };

  using WriteCompletion = VRLBufferedOutput::WriteCompletion;
  using PostFailure = std::function<void(bool authFailed, const VRLWriteResult& result)>;

  TWVreloOtlpOutput(VRLLogger& logger, std::string tagPattern, TWVreloOtlpOutputOptions options);
  ~TWVreloOtlpOutput() override;

  std::string typeName() const override { return "TWVreloOtlpOutput"; }

  void configure() override;
  void writeChunk(const VRLBufferedOutputChunk& chunk, WriteCompletion completion) override;
  // An OTLP warning from "TWLogger".
  VRLLogStore::DroppedRecordMaker droppedLogsRecordMaker() const override;

  Json otlpPayloadFromChunk(const VRLBufferedOutputChunk& chunk) const;
  std::string buildUrl() const;
  // Sends payload with a key from the manager (with ApiKeyUse::Never, with none); after an
  // authorisation failure of a cached key and with attemptLimit above 1, tries again with a newly
  // fetched key. completion runs on any thread.
  void writeLogs(const Json& payload, int attemptLimit, WriteCompletion completion);
  void postLogs(const Json& payload, const std::optional<std::string>& apiKey, Task success,
                PostFailure failure);

  // The endpoint preference as a URL to send to: https anywhere, plain http only to this machine
  // (a literal loopback address or "localhost"), so logs never cross a network in clear. Absent
  // for anything else.
  static std::optional<std::string> checkedEndpointUrl(const std::string& text);
  // The "OtlpHeaders" preference, "name=value,name=value" as OpenTelemetry exporters write it
  // (values percent-decoded, blanks around items ignored): the headers a collector is sent.
  // InvalidArgument, naming no value, for an item that is no header, holds a control character,
  // or names a header the output sets itself.
  static Result<HTTPHeaders> collectorHeaders(const std::string& text);
  // What an answer other than 401 and 403 means for the chunk.
  static VRLWriteResult resultForAnswer(const HTTPURLResponse& response,
                                        std::chrono::system_clock::time_point now);

  const std::shared_ptr<TWApiKeyManager>& apiKeyManager() const { return apiKeyManager_; }
  TWOtlpPayloadFormat payloadFormat() const { return payloadFormat_; }
  ApiKeyUse apiKeyUse() const { return apiKeyUse_; }
  bool compresses() const { return compress_; }

 private:
  struct Sender;
  struct Body;
  static void writeLogs(std::shared_ptr<const Sender> sender, std::shared_ptr<const Body> body,
                        int attemptLimit, WriteCompletion completion);
  static void postLogs(const std::shared_ptr<const Sender>& sender, const std::shared_ptr<const Body>& body,
                       const std::optional<std::string>& apiKey, Task success, PostFailure failure);
  std::shared_ptr<const Sender> sender();
  std::shared_ptr<const Body> encode(const Json& payload) const;

  std::string applicationUrl_;
  std::string hostname_;
  std::string applicationKey_;
  std::string environmentKey_;
  std::string tenantKey_;
  std::string userAgent_;
  std::optional<std::string> endpointUrl_;
  TWOtlpPayloadFormat payloadFormat_ = TWOtlpPayloadFormat::Legacy;
  ApiKeyUse apiKeyUse_ = ApiKeyUse::Always;
  HTTPHeaders headers_;  // for endpointUrl_ only
  bool compress_ = false;
  std::shared_ptr<TWApplicationInfoProtocol> applicationInfo_;
  std::shared_ptr<TWDeviceInfo> deviceInfo_;
  std::shared_ptr<TWApiKeyManager> apiKeyManager_;
  URLSessionConfigurationSource sessionConfiguration_;
  std::shared_ptr<URLSession> urlSession_;
};

}  // namespace tw
