/*
 * The bridge plug-in between the page and the cache engine. pluginInitialize records the first run
 * and builds an update channel that logs each update and sends it to the page's fixed callback. It
 * then gets the engine from the factory, gives it the channel and the update policy, and creates a
 * launch-health monitor only when automatic rollback is on. execute dispatches page commands by
 * action name. Caching and switching run through runInBackground with the engine pointer and
 * copies of the arguments. Lifecycle callbacks toggle the channel's readiness and feed the
 * monitor. getServerManifest answers on the main run loop, guarded by a weak reference to self_.
 */
#include "cache/TWCache.h"

#include <cmath>

#include "cache/TWCacheUpdateChannel.h"
#include "cache/TWLaunchHealthMonitor.h"
#include "logging/TWLogger.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "platform/container/LaunchViewAutoHide.h"
#include "platform/container/ViewController.h"

namespace tw {

namespace {

constexpr const char* kModule = "TWCache";
constexpr const char* kFirstRunKey = "FirstRun";
constexpr double kDefaultConnectTimeout = 4.0;
constexpr double kDefaultReadTimeout = 30.0;
// Decimal megabytes: a "FreeSpaceMarginMB" of 50 becomes 50,000,000 bytes.
constexpr double kBytesPerMB = 1000.0 * 1000.0;

TWLoggerProtocol* logger() { return TWLogger::sharedInstance(); }

void logVerbose(const std::string& message) {
  if (auto* log = logger()) log->logVerbose(message, kModule);
}
void logError(const std::string& message) {
  if (auto* log = logger()) log->logError(message, kModule);
}

// What the page is told also goes to the shell's log, for whoever runs it.
void logUpdate(const Json& update) {
  auto* log = logger();
  // Only "FireEvent" updates are logged; any other task, or a missing logger, ends here.
  if (log == nullptr || update.value("Task", "") != "FireEvent") return;
  const Json content = update.value("Content", Json::object());
  const std::string event = content.value("Event", "");
  if (event == "onprogress") {
    const Json progress = content.value("Progress", Json::object());
    log->logDebug("Caching progress: " + progress.value("Loaded", Json()).dump() + " of " +
                      progress.value("Total", Json()).dump(),
                  kModule);
  } else if (event == "onerror") {
    log->logWarning("Caching error: " + content.value("Error", Json::object()).value("Message", ""), kModule);
  } else if (event == "onfinish") {
    log->logInfo("Caching operation finished", kModule);
  }
}

// For optional arguments, a missing slot and a JSON null both count as not given.
bool isAbsent(const Json* value) { return value == nullptr || value->is_null(); }

TWUpdatePolicy updatePolicyFrom(const ShellPreferences& settings) {
  TWUpdatePolicy policy;
  policy.autoRollback = settings.getBool("AutoRollback", policy.autoRollback);
  policy.checkFreeSpace = settings.getBool("CheckFreeSpace", policy.checkFreeSpace);
  // The default is expressed in MB so that, when the key is absent, converting back gives the
  // default margin.
  const double marginMB = settings.getNumber(
      "FreeSpaceMarginMB", static_cast<double>(TWUpdatePolicy::kDefaultFreeSpaceMarginBytes) / kBytesPerMB);
  // A negative, NaN or infinite margin fails this test, and the policy's default stays.
  if (marginMB >= 0 && std::isfinite(marginMB)) {
    policy.freeSpaceMarginBytes = static_cast<uint64_t>(marginMB * kBytesPerMB);
  }
  // A key that is not one still means the app wants signed versions only: every version is then
  // refused, with the reason, rather than taken unchecked.
  if (auto key = settings.get("UpdatePublicKey"); key && !key->empty()) policy.publicKey = *key;
  return policy;
}

Duration launchHealthTimeoutFrom(const ShellPreferences& settings) {
  double seconds = settings.getNumber("LaunchHealthTimeout", TWLaunchHealthMonitor::kDefaultTimeoutSeconds);
  // A time-out of nothing (or of ages) would judge every start on its first instant (or never).
  if (!(seconds > 0) || !std::isfinite(seconds) || seconds > 24 * 3600) {
    seconds = TWLaunchHealthMonitor::kDefaultTimeoutSeconds;
  }
  // Fractional seconds carry over, for example 7.5 seconds becomes 7.5 seconds in Duration's
  // units.
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

// One non-text item refuses the whole list: ["a", 1] gives nullopt, not ["a"].
std::optional<TWCacheEngineProtocol::URLList> stringList(const Json* value) {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  TWCacheEngineProtocol::URLList list;
  list.reserve(value->size());
  for (const auto& item : *value) {
    if (!item.is_string()) return std::nullopt;
    list.push_back(item.get<std::string>());
  }
  return list;
}

std::optional<TWCacheEngineProtocol::URLMappings> stringMap(const Json* value) {
  if (value == nullptr || !value->is_object()) return std::nullopt;
  TWCacheEngineProtocol::URLMappings map;
  for (const auto& [key, item] : value->items()) {
    if (!item.is_string()) return std::nullopt;
    map.emplace(key, item.get<std::string>());
  }
  return map;
}

}  // namespace

TWCache::TWCache(EngineFactory engineFactory) : engineFactory_(std::move(engineFactory)) {}

TWCache::~TWCache() {
  if (channel_) channel_->close();
}

void TWCache::pluginInitialize() {
  logVerbose("TWCache initialization started");

  auto& defaults = UserDefaults::standard();
  // The key is never stored before the first start, and it is written at once, so only that start
  // sees firstRun_ true.
  firstRun_ = !defaults.stringForKey(kFirstRunKey).has_value();
  if (firstRun_) defaults.setString(kFirstRunKey, "false");  // flushed at once

  // Every update goes to the page's fixed channel, kept open for further results.
  BridgeCommandDelegate* bridge = commandDelegate();
  // The lambda holds the bridge as a raw pointer. keep() leaves the page's callback open so that
  // later updates reach it.
  channel_ = std::make_shared<TWCacheUpdateChannel>([bridge](const Json& update) {
    logUpdate(update);
    bridge->sendResult(BridgeResult::ok(update).keep(), TWCacheUpdateChannel::kCallbackId);
  });

  const auto& settings = bridge->settings();
  const double connectTimeout = settings.getNumber("DefaultResourceConnectTimeout", kDefaultConnectTimeout);
  const double readTimeout = settings.getNumber("DefaultResourceReadTimeout", kDefaultReadTimeout);

  // The factory returns a reference to the shared engine, and only its address is kept.
  cacheEngine_ = &engineFactory_(firstRun_, connectTimeout, readTimeout);
  // The engine holds the channel weakly, so channel_ is the owner that keeps it alive.
  cacheEngine_->setDelegate(channel_);
  const TWUpdatePolicy policy = updatePolicyFrom(settings);
  cacheEngine_->setUpdatePolicy(policy);
  // Set from whether a non-empty key was configured; it decides how getServerManifest answers.
  signedOnly_ = policy.publicKey.has_value();
  // The launch view passed may be null when there is no view controller.
  if (policy.autoRollback) {
    healthMonitor_ = std::make_unique<TWLaunchHealthMonitor>(
        *cacheEngine_, *channel_, webViewEngine(),
        viewController() ? viewController()->launchView() : nullptr, bridge->startPage(),
        launchHealthTimeoutFrom(settings), settings.getBool(LaunchViewAutoHide::kAutoHidePreference, true));
  }

  logVerbose("TWCache initialization finished");
}

bool TWCache::execute(const BridgeCommand& command) {
  if (command.action == "deviceready") {
    // With fewer than two arguments, the channel is still marked ready but no application is
    // named.
    if (command.arguments.size() >= 2) {
      handleDeviceReady(command.stringAt(0), command.stringAt(1));
    } else {
      handleDeviceReady(std::nullopt, std::nullopt);
    }
    return true;
  }
  if (command.action == "startCaching") {
    handleStartCaching(command);
    return true;
  }
  if (command.action == "switchToVersion") {
    handleSwitchVersion(command);
    return true;
  }
  if (command.action == "getServerManifest") {
    handleGetServerManifest(command);
    return true;
  }
  if (command.action == "notifyAppReady") {
    // The page says it runs well: the same verdict as hiding the launch view.
    if (healthMonitor_) healthMonitor_->pageReady();
    commandDelegate()->sendResult(BridgeResult::ok(), command.callbackId);
    return true;
  }
  // False tells the bridge the action is not one this plug-in handles.
  return false;
}

void TWCache::onPause() {
  // While paused, the channel is not ready. onResume makes it ready again without naming an
  // application.
  if (channel_) channel_->setReady(false);
}

void TWCache::onResume() { handleDeviceReady(std::nullopt, std::nullopt); }

void TWCache::onReset() {
  // The page that listened is going: what comes now waits until the next page says "deviceready".
  if (channel_) channel_->setReady(false);
  if (healthMonitor_) healthMonitor_->pageLoadStarted();
}

void TWCache::onPageLoadFinished(const PageLoadResult& result) {
  if (healthMonitor_) healthMonitor_->pageLoadFinished(result);
}

void TWCache::onPageReady() {
  if (healthMonitor_) healthMonitor_->pageReady();
}

void TWCache::onWebProcessTerminated(const std::string& reason) {
  if (healthMonitor_) healthMonitor_->webProcessTerminated(reason);
}

void TWCache::handleDeviceReady(const std::optional<std::string>& hostname,
                                const std::optional<std::string>& application) {
  logVerbose("handleDeviceReady: started");
  // The application is named only when both names are text. The engine pointer is copied into the
  // task, which is sound because the engine outlives the plug-in. Readiness below is set at once,
  // not after the task runs.
  if (hostname && application && cacheEngine_) {
    TWCacheEngineProtocol* engine = cacheEngine_;
    commandDelegate()->runInBackground(
        [engine, host = *hostname, app = *application] { engine->setCurrentApplication(host, app); });
  }
  if (channel_) channel_->setReady(true);
}

// The error and finish events end the operation on the page as an engine-run caching would, so a
// listener waiting for onfinish is not left hanging.
void TWCache::rejectCommand(const std::string& reason) {
  logError(reason);
  if (!channel_) return;
  channel_->fireOnErrorEvent(reason);
  channel_->fireOnFinishEvent();
}

void TWCache::handleStartCaching(const BridgeCommand& command) {
  // With fewer than five arguments the failure is only logged: the page receives no event.
  if (command.arguments.size() < 5) {
    logError("Unable to start caching: Missing command arguments");
    return;
  }
  // The page passes what it read from the server; refuse wrong types whole instead of caching a
  // part of them.
  auto hostname = command.stringAt(0);
  auto application = command.stringAt(1);
  auto version = command.stringAt(2);
  auto resources = stringList(command.argumentAt(3));
  auto mappings = stringMap(command.argumentAt(4));
  std::optional<TWCacheEngineProtocol::URLMappings> mappingsNoCache;
  bool noCacheValid = true;
  // Argument 5 is optional, but when given it must be a map of text; anything else rejects the
  // command.
  if (const Json* value = command.argumentAt(5); !isAbsent(value)) {
    mappingsNoCache = stringMap(value);
    noCacheValid = mappingsNoCache.has_value();
  }
  std::optional<Json> options;
  if (const Json* value = command.argumentAt(6); !isAbsent(value)) {
    if (value->is_object()) options = *value;
  }
  // Options are valid when absent or when an object. A given non-object, such as a string, rejects
  // the command.
  const bool optionsValid = isAbsent(command.argumentAt(6)) || options.has_value();
  if (!hostname || !application || !version || !resources || !mappings || !noCacheValid || !optionsValid) {
    rejectCommand(
        "Caching operation was rejected: the arguments must be hostname, application and version (text), "
        "a resource list (array of text), url mappings (object of text), and optionally url mappings "
        "without cache (object of text) and options (object)");
    return;
  }
  if (!cacheEngine_) return;
  TWCacheEngineProtocol* engine = cacheEngine_;
  // The arguments are moved into the task, which owns them until the engine call on the background
  // thread.
  commandDelegate()->runInBackground(
      [engine, hostname = std::move(*hostname), application = std::move(*application),
       version = std::move(*version), resources = std::move(*resources), mappings = std::move(*mappings),
       mappingsNoCache = std::move(mappingsNoCache), options = std::move(options)] {
        logVerbose("handleStartCaching: started");
        engine->startCaching(hostname, application, version, resources, mappings, mappingsNoCache, options);
      });
}

void TWCache::handleGetServerManifest(const BridgeCommand& command) {
  BridgeCommandDelegate* bridge = commandDelegate();
  const auto hostname = command.stringAt(0);
  const auto application = command.stringAt(1);
  if (!hostname || !application) {
    bridge->sendResult(
        BridgeResult::error(
            Json{{"offline", false}, {"message", "the arguments must be hostname and application (text)"}}),
        command.callbackId);
    return;
  }
  // An app that takes any version reads the server's manifest itself, as it always has.
  if (!signedOnly_ || !cacheEngine_) {
    // {"signed": false} tells the updater to read the server's manifest itself.
    bridge->sendResult(BridgeResult::ok(Json{{"signed", false}}), command.callbackId);
    return;
  }
  // self_ dies with the plug-in, so the copy below fails to lock once the plug-in is destroyed.
  std::weak_ptr<TWCache*> weak = self_;
  cacheEngine_->readNewestSignedManifest(
      *hostname, *application, [weak, callbackId = command.callbackId](TWServerManifest answer) {
        // Answered on the main thread, where the plug-in is destroyed: it is there, or the answer goes.
        RunLoop::main().post([weak, callbackId, answer = std::move(answer)] {
          auto self = weak.lock();
          if (!self) return;
          BridgeCommandDelegate* delegate = (*self)->commandDelegate();
          if (answer.bytes) {
            delegate->sendResult(
                BridgeResult::ok(
                    Json{{"signed", true}, {"manifest", Json::parse(*answer.bytes, nullptr, false)}}),
                callbackId);
          } else {
            // An offline answer is not logged as an error, but both kinds reach the page as an
            // error result with the offline flag.
            if (!answer.offline) logError("The server's newest manifest is refused: " + answer.failure);
            delegate->sendResult(
                BridgeResult::error(Json{{"offline", answer.offline}, {"message", answer.failure}}),
                callbackId);
          }
        });
      });
}

void TWCache::handleSwitchVersion(const BridgeCommand& command) {
  // Too few arguments are only logged, while arguments of the wrong type below are also thrown on
  // the channel.
  if (command.arguments.size() < 3) {
    logError("Unable to switch version: Missing command arguments");
    return;
  }
  auto hostname = command.stringAt(0);
  auto application = command.stringAt(1);
  auto version = command.stringAt(2);
  if (!hostname || !application || !version) {
    const std::string reason = "Unable to switch version: hostname, application and version must be text";
    logError(reason);
    if (channel_) channel_->throwException(reason);
    return;
  }
  if (!cacheEngine_) return;
  TWCacheEngineProtocol* engine = cacheEngine_;
  commandDelegate()->runInBackground([engine, hostname = std::move(*hostname),
                                      application = std::move(*application), version = std::move(*version)] {
    logVerbose("handleSwitchVersion: started");
    engine->switchToVersion(hostname, application, version);
  });
}

}  // namespace tw
