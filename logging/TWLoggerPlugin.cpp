/*
 * Bridges the page's log calls into the shared logger and brings logging up. pluginInitialize
 * reuses or creates the application information, makes the device information, reads delivery
 * options from the preferences and installs a TWVreloLogger engine in the shared logger. execute
 * then turns each legacy or v2 action's JSON arguments into texts and optional JSON and calls the
 * matching level on that logger. The device and application information live in function-local
 * statics guarded by one mutex, so getDeviceInfoInstance may be called before or after
 * initialisation.
 */
#include "logging/TWLoggerPlugin.h"

#include <mutex>

#include "device/TWApplicationInfo.h"
#include "device/TWDeviceInfo.h"
#include "logging/TWLogger.h"
#include "logging/TWVreloLogger.h"
#include "logging/pipeline/VRLLogger.h"
#include "platform/DeviceLog.h"
#include "platform/NotificationCenter.h"
#include "platform/container/PluginRegistry.h"

namespace tw {

namespace {

// Guards both deviceInfoInstance and keptApplicationInfo.
std::mutex& deviceInfoMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<TWDeviceInfo>& deviceInfoInstance() {
  static std::shared_ptr<TWDeviceInfo> instance;
  return instance;
}

// The device information holds the application information weakly: keep the one the logger made.
std::shared_ptr<TWApplicationInfoProtocol>& keptApplicationInfo() {
  static std::shared_ptr<TWApplicationInfoProtocol> info;
  return info;
}

// A JSON value as the facade's text: texts as they are, anything else in its JSON form, absent
// or null as the empty text, so a page that logs a number or an object still gets a line.
std::string textOf(const Json* value) {
  if (!value || value->is_null()) {
    return "";
  }
  if (value->is_string()) {
    return value->get<std::string>();
  }
  // Compact JSON with no indentation, e.g. 42 gives "42"; invalid UTF-8 in strings is replaced
  // rather than thrown on.
  return value->dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Unlike textOf, keeps absent and null apart from the empty text, for fields where absence matters
// such as stack and instant.
std::optional<std::string> optionalText(const Json* value) {
  if (!value || value->is_null()) {
    return std::nullopt;
  }
  return textOf(value);
}

const Json* field(const Json& record, const char* key) {
  const auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

// Attributes that are not an object, e.g. an array or a string, are dropped rather than passed on.
std::optional<Json> attributesOf(const Json* value) {
  if (!value || !value->is_object()) {
    return std::nullopt;
  }
  return *value;
}

}  // namespace

std::shared_ptr<TWDeviceInfo> TWLoggerPlugin::getDeviceInfoInstance() {
  std::lock_guard lock(deviceInfoMutex());
  auto& instance = deviceInfoInstance();
  // Before pluginInitialize runs, the shared device information is stored here and returned from
  // then on; pluginInitialize later replaces it with its own.
  if (!instance) {
    instance = TWDeviceInfo::sharedInstance();
  }
  return instance;
}

TWLoggerPlugin::TWLoggerPlugin(URLSessionConfigurationSource sessionConfiguration)
    : sessionConfiguration_(std::move(sessionConfiguration)) {}

TWLoggerPlugin::~TWLoggerPlugin() {
  if (BridgeCommandDelegate* delegate = commandDelegate()) {
    getDeviceInfoInstance()->forgetCommandDelegate(delegate);
  }
}

void TWLoggerPlugin::pluginInitialize() {
  BridgeCommandDelegate* delegate = commandDelegate();
  // With no delegate, empty preferences are used and every setting falls back to its default.
  const ShellPreferences preferences = delegate ? delegate->settings() : ShellPreferences();

  // Logging starts early, possibly before the application-information plug-in: then the
  // application information is made here from the same preferences.
  std::shared_ptr<TWApplicationInfoProtocol> applicationInfo = TWApplicationInfo::sharedInstance();
  if (!applicationInfo) {
    applicationInfo = TWApplicationInfo::initializeWithSettings(preferences);
  }
  std::shared_ptr<TWDeviceInfo> deviceInfo =
      TWDeviceInfo::sharedInstanceWithCommandDelegate(delegate, applicationInfo);
  {
    // Stored under the same lock getDeviceInfoInstance takes; keeping applicationInfo here holds
    // the strong reference the device information lacks.
    std::lock_guard lock(deviceInfoMutex());
    deviceInfoInstance() = deviceInfo;
    keptApplicationInfo() = applicationInfo;
  }

  std::optional<std::string> userAgent;
  if (webViewEngine()) {
    userAgent = webViewEngine()->userAgent();
  }
  // Logs still reach standard error and the store without a server, but say why none are sent.
  std::string missing;
  // E.g. both keys empty gives "No "DefaultHostname" and "DefaultApplicationURL" in the
  // preferences...".
  for (const char* key : {"DefaultHostname", "DefaultApplicationURL"}) {
    if (preferences.getString(key).empty()) {
      missing += (missing.empty() ? "\"" : " and \"") + std::string(key) + "\"";
    }
  }
  if (!missing.empty()) {
    deviceLog("TWLoggerPlugin",
              "No " + missing + " in the preferences: logs are kept in the log store, not sent");
  }
  TWLogDeliveryOptions options = TWLogDeliveryOptions::fromPreferences(preferences);
  // The session configuration is not a preference, so it comes from the plug-in's constructor.
  options.sessionConfiguration = sessionConfiguration_;
  auto engine = std::make_shared<TWVreloLogger>(
      preferences.get("DefaultHostname"), preferences.get("DefaultApplicationURL"),
      preferences.get("tidewell.app.key"), preferences.get("tidewell.env.key"),
      preferences.get("tidewell.tenant.key"), userAgent, applicationInfo, deviceInfo, std::move(options));
  // Only the first engine is kept: a later plug-in instance reuses the shared logger and its own
  // engine is dropped.
  TWLogger::initializeWithEngine(std::move(engine));
  logger_ = TWLogger::sharedInstance();
}

bool TWLoggerPlugin::execute(const BridgeCommand& command) {
  const std::string& action = command.action;
  // Sends an ok result to the page's callback; without a delegate nothing is answered.
  const auto answer = [&] {
    if (BridgeCommandDelegate* delegate = commandDelegate()) {
      delegate->sendResult(BridgeResult::ok(), command.callbackId);
    }
  };

  if (action == "deviceReady") {
    return true;
  }

  if (action == "logVerbose" || action == "logDebug" || action == "logInfo" || action == "logWarning" ||
      action == "logError") {
    if (command.arguments.size() < 2) {
      return true;  // does nothing and never answers
    }
    const std::string message = textOf(command.argumentAt(0));
    const std::string module = textOf(command.argumentAt(1));
    // With no shared logger the call is dropped but still answered.
    if (logger_) {
      if (action == "logVerbose") {
        logger_->logVerbose(message, module);
      } else if (action == "logDebug") {
        logger_->logDebug(message, module);
      } else if (action == "logInfo") {
        logger_->logInfo(message, module);
      } else if (action == "logWarning") {
        logger_->logWarning(message, module);
      } else {
        const Json* extra = command.argumentAt(2);
        // A null extra counts as no extra; the stack is the fourth argument, absent when missing
        // or null.
        logger_->logError(message, module,
                          extra && !extra->is_null() ? std::optional<Json>(*extra) : std::nullopt,
                          optionalText(command.argumentAt(3)));
      }
    }
    answer();
    return true;
  }

  if (action == "v2LogTrace" || action == "v2LogDebug" || action == "v2LogInfo" || action == "v2LogWarning" ||
      action == "v2LogError") {
    // When objectAt gives no record, an empty object stands in, so message and source become empty
    // texts and the other fields absent.
    const Json* record = command.objectAt(0);
    const Json empty = Json::object();
    const Json& fields = record ? *record : empty;
    const std::string message = textOf(field(fields, "message"));
    const std::string source = textOf(field(fields, "source"));
    const std::optional<Json> attributes = attributesOf(field(fields, "attributes"));
    const std::optional<std::string> instant = optionalText(field(fields, "instant"));
    if (logger_) {
      if (action == "v2LogTrace") {
        logger_->logTrace(message, source, attributes, instant);
      } else if (action == "v2LogDebug") {
        logger_->logDebug(message, source, attributes, instant);
      } else if (action == "v2LogInfo") {
        logger_->logInfo(message, source, attributes, instant);
      } else if (action == "v2LogWarning") {
        logger_->logWarning(message, source, attributes, instant);
      } else {
        // Only v2LogError carries a stack; there is no v2 fatal action.
        logger_->logError(message, source, attributes, optionalText(field(fields, "stack")), instant);
      }
    }
    answer();
    return true;
  }
  // Other actions are not handled by this plug-in.
  return false;
}

void TWLoggerPlugin::onPause() {
  // The plug-in is posted as sender and no extra data is attached.
  NotificationCenter::defaultCenter().post({kApplicationDidEnterBackgroundNotification, this, nullptr});
}

void TWLoggerPlugin::onResume() {
  NotificationCenter::defaultCenter().post({kApplicationWillEnterForegroundNotification, this, nullptr});
}

void registerLoggingPlugins(PluginRegistry& registry, URLSessionConfigurationSource sessionConfiguration) {
  // Each plug-in the registry makes gets its own copy of the captured configuration.
  registry.add("TWLoggerPlugin", [sessionConfiguration = std::move(sessionConfiguration)] {
    return std::make_unique<TWLoggerPlugin>(sessionConfiguration);
  });
}

}  // namespace tw
