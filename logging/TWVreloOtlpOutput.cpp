#include "logging/TWVreloOtlpOutput.h"

#include "device/TWApplicationInfoProtocol.h"
#include "device/TWDeviceInfo.h"
#include "logging/TWApiKeyManager.h"
#include "logging/TWOtelUtils.h"
#include "platform/DeviceLog.h"
#include "platform/net/URLSession.h"
#include "shell/TWHTTPFactory.h"

namespace tw {

namespace {

constexpr const char* kCategory = "TWVreloOtlpOutput";

std::string describe(const URLError& error) {
  return error.domain + " " + std::to_string(error.code) + ": " + error.description;
}

}  // namespace

// What a write needs, detached from the output: writes continue on the key manager's queue and
// the HTTP client's thread, and may outlive the output. The session is held weakly so that it
// is only ever released by the output, on the main thread.
struct TWVreloOtlpOutput::Sender {
  std::weak_ptr<URLSession> session;
  std::shared_ptr<TWApiKeyManager> manager;
  std::string url;
};

TWVreloOtlpOutput::TWVreloOtlpOutput(VRLLogger& logger, std::string tagPattern)
    : VRLBufferedOutput(logger, std::move(tagPattern)) {}

TWVreloOtlpOutput::~TWVreloOtlpOutput() {
  if (urlSession_) {
    urlSession_->invalidateAndCancel();
  }
}

void TWVreloOtlpOutput::configure(const VRLSettings& settings) {
  // The buffer settings are the output's own, whatever the configuration says.
  VRLBufferedOutput::configure({{"BufferedOutputFlushInterval", 15},
                                {"BufferedOutputLogLimit", 100},
                                {"BufferedOutputMaxRetryCount", 2}});
  applicationUrl_ = settings.string("kApplicationUrl").value_or("");
  hostname_ = settings.string("kHostname").value_or("");
  userAgent_ = settings.string("kUserAgent").value_or("");
  applicationKey_ = settings.string("tidewell.app.key").value_or("");
  environmentKey_ = settings.string("tidewell.env.key").value_or("");
  tenantKey_ = settings.string("tidewell.tenant.key").value_or("");
  if (const auto* info = settings.object<std::shared_ptr<TWApplicationInfoProtocol>>("kApplicationInfo")) {
    applicationInfo_ = *info;
  }
  if (const auto* device = settings.object<std::shared_ptr<TWDeviceInfo>>("kDeviceInfo")) {
    deviceInfo_ = *device;
  }
  if (const auto* manager = settings.object<std::shared_ptr<TWApiKeyManager>>("kApiKeyManager")) {
    apiKeyManager_ = *manager;
  }
  URLSessionConfiguration configuration = TWHTTPFactory::defaultConfiguration();
  configuration.maxConnectionsPerHost = 1;
  urlSession_ = URLSession::create(std::move(configuration));
}

std::string TWVreloOtlpOutput::buildUrl() const {
  return "https://" + hostname_ + "/" + applicationUrl_ + "/v1/logs";
}

Json TWVreloOtlpOutput::otlpPayloadFromChunk(const VRLBufferedOutputChunk& chunk) const {
  const auto text = [](const std::optional<std::string>& value) { return value.value_or(""); };
  Json resource = {
      {"service.name", applicationUrl_},     {"http.user_agent", userAgent_},
      {"tidewell.otel.access.type", 3},      {"tidewell.app.key", applicationKey_},
      {"tidewell.env.key", environmentKey_}, {"tidewell.tenant.key", tenantKey_},
  };
  if (applicationInfo_) {
    resource["service.version"] =
        text(applicationInfo_->getAppVersion()) + " (" + text(applicationInfo_->getAppVersionNumber()) + ")";
  }
  if (deviceInfo_) {
    resource["device.id"] = deviceInfo_->getDeviceUUID();
    resource["device.model.identifier"] = text(deviceInfo_->getDeviceModel());
    resource["os.name"] = TWDeviceInfo::getDevicePlatform();
    resource["os.version"] = text(deviceInfo_->getDeviceSystemVersion());
  }
  Json logs = Json::array();
  for (const VRLLog& log : chunk.logs()) {
    logs.push_back(log.userInfo());
  }
  return {{"resourceLogs",
           Json::array({{
               {"resource",
                {{"attributes", TWOtelUtils::otlpAttributesFromDictionary(resource)},
                 {"droppedAttributesCount", 0}}},
               {"instrumentationLibraryLogs", Json::array({{{"instrumentationLibrary",
                                                             {{"name", kInstrumentationLibraryName},
                                                              {"version", kInstrumentationLibraryVersion}}},
                                                            {"logs", std::move(logs)}}})},
           }})}};
}

std::shared_ptr<const TWVreloOtlpOutput::Sender> TWVreloOtlpOutput::sender() {
  return std::make_shared<const Sender>(Sender{urlSession_, apiKeyManager_, buildUrl()});
}

void TWVreloOtlpOutput::writeChunk(const VRLBufferedOutputChunk& chunk, WriteCompletion completion) {
  writeLogs(otlpPayloadFromChunk(chunk), 2, std::move(completion));
}

void TWVreloOtlpOutput::writeLogs(const Json& payload, int attemptLimit, WriteCompletion completion) {
  auto body =
      std::make_shared<const std::string>(payload.dump(-1, ' ', false, Json::error_handler_t::replace));
  writeLogs(sender(), std::move(body), attemptLimit, std::move(completion));
}

void TWVreloOtlpOutput::postLogs(const Json& payload, const std::string& apiKey, Task success,
                                 PostFailure failure) {
  auto body =
      std::make_shared<const std::string>(payload.dump(-1, ' ', false, Json::error_handler_t::replace));
  postLogs(sender(), body, apiKey, std::move(success), std::move(failure));
}

void TWVreloOtlpOutput::writeLogs(std::shared_ptr<const Sender> sender,
                                  std::shared_ptr<const std::string> body, int attemptLimit,
                                  WriteCompletion completion) {
  if (!sender->manager) {
    deviceLog(kCategory, "Failed to get an API key: no API-key manager is configured");
    completion(false);
    return;
  }
  sender->manager->getApiKeyWithSuccessHandler(
      [sender, body, attemptLimit, completion](const std::string& key, bool fresh) {
        postLogs(
            sender, body, key,
            [completion] {
              deviceLog(kCategory, "Logs sent with success");
              completion(true);
            },
            [sender, body, attemptLimit, completion, fresh](bool authFailed, const URLError& error) {
              deviceLog(kCategory, "Failed to send logs: " + describe(error));
              if (!authFailed) {
                completion(false);
                return;
              }
              sender->manager->invalidateApiKeyWithCompletionHandler(
                  [sender, body, attemptLimit, completion, fresh] {
                    if (!fresh && attemptLimit > 1) {
                      writeLogs(sender, body, attemptLimit - 1, completion);
                    } else {
                      completion(false);
                    }
                  });
            });
      },
      [completion](const URLError& error) {
        deviceLog(kCategory, "Failed to get an API key: " + describe(error));
        completion(false);
      });
}

void TWVreloOtlpOutput::postLogs(const std::shared_ptr<const Sender>& sender,
                                 const std::shared_ptr<const std::string>& body, const std::string& apiKey,
                                 Task success, PostFailure failure) {
  std::shared_ptr<URLSession> session = sender->session.lock();
  if (!session) {
    failure(false, URLError::make(URLError::Cancelled, "The output is gone"));
    return;
  }
  URLRequest request;
  request.method = "POST";
  request.url = sender->url;
  request.headers["Content-Type"] = "application/json";
  request.headers["api-key"] = apiKey;
  request.body = *body;
  session
      ->dataTask(
          std::move(request),
          [success = std::move(success), failure = std::move(failure)](
              std::string, std::optional<HTTPURLResponse> response, std::optional<URLError> error) {
            if (error) {
              failure(false, *error);
              return;
            }
            const int status = response ? response->statusCode : 0;
            if (status == 200) {
              success();
              return;
            }
            failure(status == 401 || status == 403,
                    URLError{kErrorDomain, -1, "Request failed with error code " + std::to_string(status)});
          })
      ->resume();
}

}  // namespace tw
