#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Json.h"
#include "platform/container/BridgePlugin.h"
#include "platform/net/URLSessionConfiguration.h"

namespace tw {

class PluginRegistry;
class TWHttp;
class TWHttpWKWebViewCookieHandlerEngine;
class WebView;

// Native GET and POST for the page, outside the web view, with cookies kept in step between the
// shared cookie store and the page's holder window.TidewellNative.HttpCookieManager.
//
// Actions: "sendRequest" (id, url, method, headers, timeout in ms, body) and "abortRequest" (id);
// each answers one {"requestId", "data", "error"} object with status OK, or nothing for a request
// that was aborted or reset. The engine is one per process; the holder's scripts and the sync-now
// message are set up once per web view. Main thread.
class TWHttpPlugin final : public BridgePlugin {
 public:
  static constexpr const char* kClassName = "TWHttpPlugin";
  static constexpr const char* kSyncNowMessage = "TWHttpSyncNow";

  // sessionConfiguration: what the process's request session is made from, should this plug-in
  // be the first to set it up.
  explicit TWHttpPlugin(URLSessionConfigurationSource sessionConfiguration);
  ~TWHttpPlugin() override;

  void pluginInitialize() override;
  bool execute(const BridgeCommand& command) override;
  // A new page: everything in flight is cancelled without answers.
  void onReset() override;

  // The page asked for its cookies again (it does at every start).
  void userContentControllerDidReceiveScriptMessage(const std::string& name);

  // "https://<DefaultHostname>/<DefaultApplicationURL>/", or absent when either is missing.
  const std::optional<std::string>& baseURL() const { return baseURL_; }
  const std::shared_ptr<TWHttp>& twHttp() const { return twHttp_; }

  // The page script defining the cookie holder, giving cookies only to a page of appOrigin.
  static std::string cookieHolderScript(const std::string& appOrigin);
  // scheme://host[:port] of startPage, or a text no page origin equals.
  static std::string appOriginOf(const std::string& startPage);

 private:
  struct State;

  void sendRequest(const BridgeCommand& command);
  void abortRequest(const BridgeCommand& command);
  void installPageScripts(WebView& webView);
  // Delivers a payload to callbackId while the plug-in exists; any thread.
  static std::function<void(const Json&)> answerTo(const std::weak_ptr<State>& weakState,
                                                   const std::string& callbackId);

  URLSessionConfigurationSource sessionConfiguration_;
  std::optional<std::string> baseURL_;
  std::shared_ptr<TWHttp> twHttp_;
  std::shared_ptr<TWHttpWKWebViewCookieHandlerEngine> cookieHandler_;
  // What answers and script messages reach; cleared when the plug-in goes, so late answers of
  // requests still running are dropped.
  std::shared_ptr<State> state_;
};

// Registers TWHttpPlugin; its requests go out on sessions made from sessionConfiguration.
void registerHttpPlugins(PluginRegistry& registry, URLSessionConfigurationSource sessionConfiguration);

}  // namespace tw
