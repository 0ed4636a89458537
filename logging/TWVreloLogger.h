#pragma once

#include <memory>
#include <optional>
#include <string>

#include "logging/TWLogDeliveryOptions.h"
#include "logging/TWLoggerEngine.h"
#include "logging/pipeline/VRLLogger.h"

namespace tw {

class TWApplicationInfoProtocol;
class TWDeviceInfo;

// The logger engine behind the shared logger: each call becomes a TWLog posted into the log
// pipeline, info to fatal under the server tag (console and server or OTLP output), trace to
// debug under "twlogger.**" (console only). Without a server to send to (no hostname or no
// application path), info to fatal go under kLocalTag instead: to the console and kept in the
// store, not sent. Built on the main thread; processLog from any thread.
class TWVreloLogger final : public TWLoggerEngine {
 public:
  using Text = std::optional<std::string>;

  // The tag, and the store's collection, of the records of an app without a server.
  static constexpr const char* kLocalTag = "twlogger.local";

  // Without application info or device information the engine has no pipeline and drops every
  // record. Without a pipeline given it builds the default one, or, without hostname or
  // application path, the local one. Texts that are empty count as absent.
  TWVreloLogger(Text hostname, Text applicationUrl, Text applicationKey, Text environmentKey, Text tenantKey,
                Text userAgent, std::shared_ptr<TWApplicationInfoProtocol> applicationInfo,
                std::shared_ptr<TWDeviceInfo> deviceInfo, TWLogDeliveryOptions options = {},
                std::unique_ptr<VRLLogger> pipeline = nullptr);
  ~TWVreloLogger() override;

  // One TWVreloFilter ("twlogger.**"), the console output ("twlogger.**") and, on the server tag,
  // the OTLP output when the three keys are all present, else the server output; options set
  // the OTLP shape, endpoint and compression, the store bounds of either and the configuration
  // their sessions (and the OTLP key manager's) are made from.
  static VRLLoggerConfiguration defaultConfigurationWithHostname(
      const std::string& hostname, const std::string& applicationUrl, const Text& applicationKey,
      const Text& environmentKey, const Text& tenantKey, const Text& userAgent,
      std::shared_ptr<TWApplicationInfoProtocol> applicationInfo, std::shared_ptr<TWDeviceInfo> deviceInfo,
      const TWLogDeliveryOptions& options = {});
  // The filter, the console output and a TWVreloStoreOutput on kLocalTag with the store bounds of
  // options: records are printed and kept, never sent.
  static VRLLoggerConfiguration localConfiguration(std::shared_ptr<TWDeviceInfo> deviceInfo, bool useOtlp,
                                                   const TWLogDeliveryOptions& options = {});
  // "twlogger.server.<keyForHostname>".
  static std::string calculateServerTag(const std::string& hostname, const std::string& applicationUrl);
  // The decimal stable 64-bit hash of "hostname/application".
  static std::string keyForHostname(const std::string& hostname, const std::string& application);

  void processLog(const std::string& message, const std::optional<std::string>& module,
                  const std::optional<std::string>& stack, TWLogLevel level, const std::optional<Json>& extra,
                  const std::optional<std::string>& instant) override;
  void processLog(const std::optional<std::string>& instant, const std::string& message,
                  const std::optional<std::string>& source, TWLogLevel level,
                  const std::optional<Json>& attributes, const std::optional<std::string>& stack,
                  const std::optional<std::string>& name, const std::optional<std::string>& traceId,
                  const std::optional<std::string>& spanId) override;
  // Waits for the log store's writes; logs still on their way to the main loop are not waited for.
  void waitUntilStored() override;

  VRLLogger* vreloLogger() const { return vreloLogger_.get(); }
  const Text& serverTag() const { return serverTag_; }

 private:
  Text serverTag_;
  std::unique_ptr<VRLLogger> vreloLogger_;
};

}  // namespace tw
