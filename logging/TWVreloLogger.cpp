/*
 * Builds the log pipeline for the engine and routes each call into it. The constructor computes
 * the server tag and picks a pipeline: one given by the caller, the local one without hostname or
 * application path, or the default one, whose network output is OTLP when all three keys are
 * present and the server output otherwise. processLog wraps its arguments in a TWLog and posts it
 * under the server tag or the pattern, depending on the level; with no pipeline every call is
 * dropped.
 */
#include "logging/TWVreloLogger.h"

#include "device/TWApplicationInfoProtocol.h"
#include "device/TWDeviceInfo.h"
#include "logging/TWLog.h"
#include "logging/TWOTLPApiKeyManager.h"
#include "logging/TWVreloConsoleOutput.h"
#include "logging/TWVreloFilter.h"
#include "logging/TWVreloOtlpOutput.h"
#include "logging/TWVreloServerOutput.h"
#include "logging/TWVreloStoreOutput.h"
#include "platform/StableHash.h"

namespace tw {

namespace {

// Tag pattern of the filter and the console output; records below info are posted under this text
// itself.
constexpr const char* kLoggerPattern = "twlogger.**";

// Empty text counts as absent, so an empty key turns OTLP off just as a missing one does.
bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

bool usesOtlp(const TWVreloLogger::Text& applicationKey, const TWVreloLogger::Text& environmentKey,
              const TWVreloLogger::Text& tenantKey) {
  return present(applicationKey) && present(environmentKey) && present(tenantKey);
}

// The store bounds of the preferences, over an output's own.
VRLStoreLimits bounded(VRLStoreLimits limits, const TWLogDeliveryOptions& options) {
  // Each bound is replaced only when the preferences set it; for example, with maxStoredLogs unset
  // the output keeps its own maxLogs.
  limits.maxLogs = options.maxStoredLogs.value_or(limits.maxLogs);
  limits.maxBytes = options.maxStoredBytes.value_or(limits.maxBytes);
  return limits;
}

}  // namespace

TWVreloLogger::TWVreloLogger(Text hostname, Text applicationUrl, Text applicationKey, Text environmentKey,
                             Text tenantKey, Text userAgent,
                             std::shared_ptr<TWApplicationInfoProtocol> applicationInfo,
                             std::shared_ptr<TWDeviceInfo> deviceInfo, TWLogDeliveryOptions options,
                             std::unique_ptr<VRLLogger> pipeline) {
  // Returning here leaves both serverTag_ and vreloLogger_ empty; processLog then drops every
  // record.
  if (!applicationInfo || !deviceInfo) {
    return;
  }
  const bool hasServer = present(hostname) && present(applicationUrl);
  // Computed before the pipeline choice, so a pipeline given by the caller still gets the tag its
  // records are posted under.
  serverTag_ = hasServer ? calculateServerTag(*hostname, *applicationUrl) : kLocalTag;
  if (pipeline) {
    vreloLogger_ = std::move(pipeline);
    return;
  }
  if (!hasServer) {
    // The local pipeline still takes its record format from the keys, so the filter makes OTLP
    // records when all three are present; applicationInfo is not used on this path.
    vreloLogger_ = std::make_unique<VRLLogger>(localConfiguration(
        std::move(deviceInfo), usesOtlp(applicationKey, environmentKey, tenantKey), options));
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
  const bool useOtlp = usesOtlp(applicationKey, environmentKey, tenantKey);
  const std::string serverTag = calculateServerTag(hostname, applicationUrl);

  VRLLoggerConfiguration configuration = VRLLoggerConfiguration::defaultConfiguration();
  // The filter gets a copy of deviceInfo here, before the output options below move it away;
  // putting this step after them would hand the filter a null pointer, which its constructor
  // refuses with an exception.
  configuration.filterSettings.push_back(
      VRLFilterSetting::initWithFilter<TWVreloFilter>(kLoggerPattern, deviceInfo, useOtlp));
  configuration.outputSettings.push_back(
      VRLOutputSetting::initWithOutput<TWVreloConsoleOutput>(kLoggerPattern));
  if (useOtlp) {
    TWVreloOtlpOutputOptions otlp;
    otlp.applicationUrl = applicationUrl;
    otlp.hostname = hostname;
    otlp.userAgent = userAgent.value_or("");
    // The three keys are present and non-empty here, as usesOtlp requires.
    otlp.applicationKey = *applicationKey;
    otlp.environmentKey = *environmentKey;
    otlp.tenantKey = *tenantKey;
    otlp.applicationInfo = std::move(applicationInfo);
    otlp.deviceInfo = std::move(deviceInfo);
    // The key manager is made here with the same session configuration as the output.
    otlp.apiKeyManager =
        TWOTLPApiKeyManager::managerWithHostname(hostname, applicationUrl, options.sessionConfiguration);
    otlp.endpointUrl = options.otlpEndpointUrl;
    otlp.headers = options.otlpHeaders;
    otlp.payloadFormat = options.otlpPayloadFormat;
    otlp.compression = options.otlpCompression;
    otlp.storeLimits = bounded(otlp.storeLimits, options);
    otlp.sessionConfiguration = options.sessionConfiguration;
    configuration.outputSettings.push_back(
        VRLOutputSetting::initWithOutput<TWVreloOtlpOutput>(serverTag, std::move(otlp)));
  } else {
    TWVreloServerOutputOptions server;
    server.hostname = hostname;
    server.applicationUrl = applicationUrl;
    server.deviceInfo = std::move(deviceInfo);
    server.sessionConfiguration = options.sessionConfiguration;
    // Fixed buffering values of the server output; only its store bounds follow the preferences.
    server.buffered.flushInterval = 5;
    server.buffered.logLimit = 10;
    server.buffered.maxRetryCount = 0;
    server.buffered.storeLimits = bounded(server.buffered.storeLimits, options);
    configuration.outputSettings.push_back(
        VRLOutputSetting::initWithOutput<TWVreloServerOutput>(serverTag, std::move(server)));
  }
  return configuration;
}

VRLLoggerConfiguration TWVreloLogger::localConfiguration(std::shared_ptr<TWDeviceInfo> deviceInfo,
                                                         bool useOtlp, const TWLogDeliveryOptions& options) {
  VRLLoggerConfiguration configuration = VRLLoggerConfiguration::defaultConfiguration();
  configuration.filterSettings.push_back(
      VRLFilterSetting::initWithFilter<TWVreloFilter>(kLoggerPattern, std::move(deviceInfo), useOtlp));
  configuration.outputSettings.push_back(
      VRLOutputSetting::initWithOutput<TWVreloConsoleOutput>(kLoggerPattern));
  // The store output starts from the default buffered-output store bounds, overridden by the
  // preferences, and is told whether the records are in the OTLP format.
  configuration.outputSettings.push_back(VRLOutputSetting::initWithOutput<TWVreloStoreOutput>(
      kLocalTag, bounded(VRLBufferedOutputOptions{}.storeLimits, options), useOtlp));
  return configuration;
}

void TWVreloLogger::processLog(const std::string& message, const std::optional<std::string>& module,
                               const std::optional<std::string>& stack, TWLogLevel level,
                               const std::optional<Json>& extra, const std::optional<std::string>& instant) {
  // Maps the older argument order onto the full form, with no name, trace id or span id.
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
  // Levels numbered 3 to 6 go under serverTag_, which is kLocalTag without a server; every other
  // level goes under the pattern text, so level 1, for example, reaches only the outputs on
  // "twlogger.**". serverTag_ is always set when vreloLogger_ is, so this dereference is reached
  // only with a value.
  const std::string tag = number >= 3 && number <= 6 ? *serverTag_ : kLoggerPattern;
  vreloLogger_->postLog(
      TWLog::initLogWithMessage(message, source, level, attributes, stack, name, traceId, spanId, instant),
      tag);
}

void TWVreloLogger::waitUntilStored() {
  if (vreloLogger_) {
    // Without a pipeline there is nothing to wait for and the call returns at once.
    vreloLogger_->logStore().waitUntilWritten();
  }
}

}  // namespace tw
