#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/WeakPtr.h"
#include "platform/container/AuthenticationChallenge.h"
#include "platform/container/ContainerWebViewEngine.h"
#include "shell/TWCustomSchemeHandler.h"

namespace tw {

// The shell's web view engine: the container's engine plus the "tidewell" scheme served by
// TWCustomSchemeHandler, media of the offline copy for the view's media player (TWMediaFileSource),
// a user agent fixed once from the platform's default and the preferences
// "OverrideUserAgent" / "AppendUserAgent", the optional Referer on scheme requests, the time a scheme
// answer may receive nothing ("PageRequestIdleTimeout", seconds), authentication
// challenges handed to the first plug-in that takes them, and a web view that is not opaque.
// Main thread.
class TWWKWebViewEngine : public ContainerWebViewEngine {
 public:
  static constexpr const char* kClassName = "TWWKWebViewEngine";
  static constexpr const char* kIdleTimeoutPreference = "PageRequestIdleTimeout";

  void pluginInitialize() override;
  WebViewConfiguration configuration() override;

  // Copies the Referer settings into the handler: on only for the exact text "true" of
  // "EnableRefererHeaderCustomScheme"; the referrer is "DefaultHostname".
  void setReferrerRelatedProperties();

  // Computed at the first read and kept.
  std::string userAgent() const override;

  // Hands challenge to the first plug-in (other than this engine) that takes challenges, else
  // the platform's default handling.
  void didReceiveAuthenticationChallenge(const std::shared_ptr<AuthenticationChallenge>& challenge);

  // Evaluates script and waits for it, running the main loop meanwhile; the result as text, or
  // nothing on error (written to the device log) or for no value.
  std::optional<std::string> stringByEvaluatingJavaScriptFromString(const std::string& script);

  const std::optional<std::string>& defaultHostname() const { return defaultHostname_; }
  TWCustomSchemeHandler* handler() const { return handler_.get(); }

 private:
  std::optional<std::string> defaultHostname_;
  mutable std::optional<std::string> userAgent_;
  std::shared_ptr<TWCustomSchemeHandler> handler_;
  // Guards callbacks the web view may still make after the engine is gone.
  WeakPtrFactory<TWWKWebViewEngine> weakFactory_{this};
};

}  // namespace tw
