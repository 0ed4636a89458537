/*
 * Maps links of the app's own scheme onto pages of the web application and loads them on the web
 * view after a delay, once "deviceready" has arrived. pluginInitialize tells the built-in open-URL
 * plug-in to stop observing and subscribes to its notification. applicationLaunchedWithUrl splits
 * the link, checks its host and path, normalises the path with TWAppPath and builds the target.
 * processUrl keeps the latest URL until deviceready, then schedules a timer held in pendingLoads_;
 * the destructor removes the observer.
 */
#include "shell/TWDeepLinks.h"

#include <algorithm>
#include <cctype>

#include "logging/TWLogger.h"
#include "platform/container/ContainerWebViewEngine.h"
#include "platform/container/OpenURLPlugin.h"
#include "shell/TWAppPath.h"
#include "shell/TWWKWebViewEngine.h"

namespace tw {

namespace {

constexpr const char* kModule = "TWDeepLink";

std::string lower(std::string text) {
  // Byte by byte with std::tolower; used for case-insensitive comparisons of hosts and engine
  // names.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string path;  // as written
  std::string rest;  // the query and fragment after the path, as written
};

// The scheme, host and path of url as written; absent when url has no scheme.
std::optional<UrlParts> splitUrl(const std::string& url) {
  // The scheme must start with a letter and hold only letters, digits, '+', '-' and '.'.
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) {
    return std::nullopt;
  }
  for (size_t i = 1; i < colon; ++i) {
    char c = url[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  UrlParts parts;
  parts.scheme = url.substr(0, colon);
  size_t rest = colon + 1;
  if (url.compare(rest, 2, "//") == 0) {
    size_t hostStart = rest + 2;
    size_t hostEnd = url.find_first_of("/?#", hostStart);
    parts.host =
        url.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
    size_t at = parts.host.rfind('@');
    if (at != std::string::npos) {
      parts.host.erase(0, at + 1);
    }
    size_t portColon = parts.host.find(':');
    if (portColon != std::string::npos) {
      parts.host.erase(portColon);
    }
    rest = hostEnd == std::string::npos ? url.size() : hostEnd;
  }
  size_t pathEnd = url.find_first_of("?#", rest);
  parts.path = url.substr(rest, pathEnd == std::string::npos ? std::string::npos : pathEnd - rest);
  parts.rest = pathEnd == std::string::npos ? std::string() : url.substr(pathEnd);
  return parts;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // An empty from would match everywhere, so the text is returned as is.
  if (from.empty()) {
    return text;
  }
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

TWDeepLinks::~TWDeepLinks() {
  // A zero token means pluginInitialize never subscribed.
  if (token_ != 0) {
    NotificationCenter::defaultCenter().removeObserver(token_);
  }
}

bool TWDeepLinks::preferenceIsTrue(const std::optional<std::string>& value) {
  if (!value) {
    return false;
  }
  // The first non-blank character decides: " yes" and "1" are true; "0", "false" and an empty or
  // blank text are false.
  for (char c : *value) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      continue;
    }
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
  }
  return false;
}

void TWDeepLinks::pluginInitialize() {
  logger_ = TWLogger::sharedInstance();
  // Without a command delegate there is no subscription, though the logger has already been taken.
  if (!commandDelegate()) {
    return;
  }
  if (preferenceIsTrue(commandDelegate()->settings().get("DisableTWDeepLinks"))) {
    return;
  }
  if (auto* builtIn =
          dynamic_cast<OpenURLPlugin*>(commandDelegate()->getCommandInstance(OpenURLPlugin::kServiceName))) {
    builtIn->stopObserving();
  }
  token_ = NotificationCenter::defaultCenter().addObserver(
      OpenURLPlugin::kOpenURLNotification, [this](const Notification& note) {
        // Notifications whose object is not a string are ignored.
        if (note.object.is_string()) {
          applicationLaunchedWithUrl(note.object.get<std::string>());
        }
      });
}

void TWDeepLinks::applicationLaunchedWithUrl(const std::string& url) {
  auto parts = splitUrl(url);
  if (!parts) {
    if (logger_) {
      logger_->logDebug("Unable to launch application with URL: " + url, kModule);
    }
    return;
  }
  const ShellPreferences& settings = commandDelegate()->settings();
  std::string hostname = settings.getString("DefaultHostname");
  std::string application = settings.getString("DefaultApplicationURL");
  // Links for any other host are ignored without a log; the comparison ignores case.
  if (lower(parts->host) != lower(application)) {
    return;
  }
  if (parts->path.empty()) {
    return;
  }
  // The path is resolved as a server would before it names a page: no spelling of ".." (encoded,
  // with backslashes) may lead out of the app path.
  auto path = TWAppPath::normalize(parts->path);
  if (!path) {
    if (logger_) {
      // Without its query: a link may carry a secret, and the log goes to the server.
      logger_->logWarning("Refused deep link " + parts->scheme + "://" + parts->host + parts->path +
                              ": its path leads outside the application path /" + application,
                          kModule);
    }
    return;
  }
  std::string engine = settings.getString(ContainerWebViewEngine::kEnginePreference);
  // "tidewell" only when the engine preference names TWWKWebViewEngine (any case), else "https".
  std::string scheme = lower(engine) == lower(TWWKWebViewEngine::kClassName) ? "tidewell" : "https";
  std::string fromPrefix = parts->scheme + "://" + parts->host;
  std::string toPrefix = scheme + "://" + hostname + "/" + application;
  std::string mapped = toPrefix + *path + replaceAll(parts->rest, fromPrefix, toPrefix);
  if (logger_) {
    logger_->logDebug("URL string deeplink: " + mapped, kModule);
  }
  processUrl(mapped);
}

void TWDeepLinks::processUrl(std::string url) {
  // Before deviceready nothing is scheduled.
  if (!deviceReady_) {
    url_ = url;  // the last one wins
    return;
  }
  url_.reset();
  // Loads whose timer fired are done; keep only the ones still waiting.
  std::erase_if(pendingLoads_, [](const std::unique_ptr<Timer>& timer) { return !timer->isValid(); });
  // The timer dies with the plug-in, so a load never outlives it.
  pendingLoads_.push_back(
      RunLoop::main().scheduleTimer(kLoadDelay, Duration::zero(), [this, url = std::move(url)] {
        // A web view engine absent when the timer fires means nothing is loaded.
        if (webViewEngine()) {
          webViewEngine()->loadURL(url);
        }
      }));
}

bool TWDeepLinks::execute(const BridgeCommand& command) {
  // Any other action is reported as not handled.
  if (command.action == "deviceready") {
    deviceready();
    return true;
  }
  return false;
}

void TWDeepLinks::deviceready() {
  // Set before the replay, so processUrl schedules the load instead of storing it again.
  deviceReady_ = true;
  if (url_) {
    processUrl(*url_);  // a copy: processUrl clears url_
  }
}

}  // namespace tw
