#include "logging/TWVreloLogger.h"

#include "device/TWApplicationInfoProtocol.h"
#include "device/TWDeviceInfo.h"
#include "logging/TWLog.h"
#include "logging/TWOTLPApiKeyManager.h"
#include "logging/TWVreloConsoleOutput.h"
#include "logging/TWVreloFilter.h"
#include "logging/TWVreloOtlpOutput.h"
#include "logging/TWVreloServerOutput.h"
#include "platform/StableHash.h"

namespace tw {

namespace {

constexpr const char* kLoggerPattern = "twlogger.**";

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

TWVreloLogger::TWVreloLogger(Text hostname, Text applicationUrl, Text applicationKey, Text environmentKey,
                             Text tenantKey, Text userAgent,
                             std::shared_ptr<TWApplicationInfoProtocol> applicationInfo,
                             std::shared_ptr<TWDeviceInfo> deviceInfo, TWLogDeliveryOptions options,
                             std::unique_ptr<VRLLogger> pipeline) {
  if (!present(hostname) || !present(applicationUrl) || !applicationInfo || !deviceInfo) {
    return;
  }
  serverTag_ = calculateServerTag(*hostname, *applicationUrl);
  if (pipeline) {
    vreloLogger_ = std::move(pipeline);
    return;
  }
  vreloLogger_ = std::make_unique<VRLLogger>(defaultConfigurationWithHostname(
      *hostname, *applicationUrl, applicationKey, environmentKey, tenantKey, userAgent,
      std::move(applicationInfo), std::move(deviceInfo), options));
}

TWVreloLogger::~TWVreloLogger() = default;

std::string TWVreloLogger::keyForHostname(const std::string& hostname, const std::string& application) {
  return applicationKey(hostname, application);
}

std::string TWVreloLogger::calculateServerTag(const std::string& hostname,
                                              const std::string& applicationUrl) {
  return "twlogger.server." + keyForHostname(hostname, applicationUrl);
}

VRLLoggerConfiguration TWVreloLogger::defaultConfigurationWithHostname(
    const std::string& hostname, const std::string& applicationUrl, const Text& applicationKey,
    const Text& environmentKey, const Text& tenantKey, const Text& userAgent,
    std::shared_ptr<TWApplicationInfoProtocol> applicationInfo, std::shared_ptr<TWDeviceInfo> deviceInfo,
    const TWLogDeliveryOptions& options) {
  const bool useOtlp = present(applicationKey) && present(environmentKey) && present(tenantKey);
  const std::string serverTag = calculateServerTag(hostname, applicationUrl);

  VRLLoggerConfiguration configuration = VRLLoggerConfiguration::defaultConfiguration();
  configuration.filterSettings.push_back(VRLFilterSetting::initWithFilter<TWVreloFilter>(
      kLoggerPattern, {{"kPlatformVersion", useOtlp}, {"kDeviceInfo", deviceInfo}}));
  configuration.outputSettings.push_back(
      VRLOutputSetting::initWithOutput<TWVreloConsoleOutput>(kLoggerPattern));
  const auto bound = [&options](VRLSettings settings) {
    if (options.maxStoredLogs) {
      settings.set("BufferedOutputMaxStoredLogs", *options.maxStoredLogs);
    }
    if (options.maxStoredBytes) {
      settings.set("BufferedOutputMaxStoredBytes", *options.maxStoredBytes);
    }
    return settings;
  };
  if (useOtlp) {
    std::shared_ptr<TWApiKeyManager> manager =
        TWOTLPApiKeyManager::managerWithHostname(hostname, applicationUrl);
    configuration.outputSettings.push_back(VRLOutputSetting::initWithOutput<TWVreloOtlpOutput>(
        serverTag, bound({{"kApplicationUrl", applicationUrl},
                          {"kHostname", hostname},
                          {"tidewell.app.key", *applicationKey},
                          {"tidewell.env.key", *environmentKey},
                          {"tidewell.tenant.key", *tenantKey},
                          {"kUserAgent", userAgent.value_or("")},
                          {"kApplicationInfo", applicationInfo},
                          {"kDeviceInfo", deviceInfo},
                          {"kApiKeyManager", manager},
                          {"kEndpointUrl", options.otlpEndpointUrl},
                          {"kPayloadFormat", options.otlpPayloadFormat},
                          {"kCompression", options.otlpCompression}})));
  } else {
    configuration.outputSettings.push_back(VRLOutputSetting::initWithOutput<TWVreloServerOutput>(
        serverTag, bound({{"BufferedOutputFlushInterval", 5},
                          {"BufferedOutputLogLimit", 10},
                          {"BufferedOutputMaxRetryCount", 0},
                          {"Hostname", hostname},
                          {"ApplicationUrl", applicationUrl},
                          {"kDeviceInfo", deviceInfo}})));
  }
  return configuration;
}

void TWVreloLogger::processLog(const std::string& message, const std::optional<std::string>& module,
                               const std::optional<std::string>& stack, TWLogLevel level,
                               const std::optional<Json>& extra, const std::optional<std::string>& instant) {
  processLog(instant, message, module, level, extra, stack, std::nullopt, std::nullopt, std::nullopt);
}

void TWVreloLogger::processLog(const std::optional<std::string>& instant, const std::string& message,
                               const std::optional<std::string>& source, TWLogLevel level,
                               const std::optional<Json>& attributes, const std::optional<std::string>& stack,
                               const std::optional<std::string>& name,
                               const std::optional<std::string>& traceId,
                               const std::optional<std::string>& spanId) {
  if (!vreloLogger_) {
    return;
  }
  const auto number = static_cast<int64_t>(level);
  const std::string tag = number >= 3 && number <= 6 ? *serverTag_ : kLoggerPattern;
  vreloLogger_->postLog(
      TWLog::initLogWithMessage(message, source, level, attributes, stack, name, traceId, spanId, instant),
      tag);
}

void TWVreloLogger::waitUntilStored() { vreloLogger_->logStore().waitUntilWritten(); }

}  // namespace tw
