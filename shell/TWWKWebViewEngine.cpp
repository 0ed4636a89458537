#include "shell/TWWKWebViewEngine.h"

#include "platform/DeviceLog.h"
#include "platform/RunLoop.h"
#include "shell/TWBridgeLoaderPlugins.h"

namespace tw {

void TWWKWebViewEngine::pluginInitialize() {
  // First: the container's initialisation runs the configuration step, which needs the handler.
  handler_ = std::make_shared<TWCustomSchemeHandler>();
  ContainerWebViewEngine::pluginInitialize();
  if (commandDelegate()) {
    defaultHostname_ = commandDelegate()->settings().get("DefaultHostname");
    // The bridge loader reports what of the configuration it cannot use.
    handler_->setAppResponder(makeAppOriginResponder(*commandDelegate(), nullptr));
  }
  setReferrerRelatedProperties();
  if (WebView* view = webView()) {
    view->setOpaque(false);
    view->setCustomUserAgent(userAgent());
    view->setAuthenticationHandler(
        [weakThis = weakFactory_.weakPtr()](const std::shared_ptr<AuthenticationChallenge>& challenge) {
          if (TWWKWebViewEngine* engine = weakThis.get()) {
            engine->didReceiveAuthenticationChallenge(challenge);
          }
        });
  }
}

WebViewConfiguration TWWKWebViewEngine::configuration() {
  WebViewConfiguration configuration = ContainerWebViewEngine::configuration();
  configuration.urlSchemeHandlers[TWCustomSchemeHandler::kScheme] = handler_;
  configuration.applicationNameForUserAgent = userAgent();
  return configuration;
}

void TWWKWebViewEngine::setReferrerRelatedProperties() {
  if (!handler_) {
    return;
  }
  std::optional<std::string> enabled;
  if (commandDelegate()) {
    enabled = commandDelegate()->settings().get("EnableRefererHeaderCustomScheme");
  }
  handler_->setReferrerHeaderEnabled(enabled && *enabled == "true");
  handler_->setReferrer(defaultHostname_);
}

std::string TWWKWebViewEngine::userAgent() const {
  if (userAgent_) {
    return *userAgent_;
  }
  std::string platformDefault = webViewFactory() ? webViewFactory()->defaultUserAgent() : std::string();
  std::optional<std::string> overrideAgent;
  std::optional<std::string> appendAgent;
  if (commandDelegate()) {
    overrideAgent = commandDelegate()->settings().get("OverrideUserAgent");
    appendAgent = commandDelegate()->settings().get("AppendUserAgent");
  }
  if (overrideAgent) {
    userAgent_ = *overrideAgent;
  } else if (appendAgent) {
    userAgent_ = platformDefault + " " + *appendAgent;
  } else {
    userAgent_ = platformDefault;
  }
  return *userAgent_;
}

void TWWKWebViewEngine::didReceiveAuthenticationChallenge(
    const std::shared_ptr<AuthenticationChallenge>& challenge) {
  if (commandDelegate()) {
    for (BridgePlugin* plugin : commandDelegate()->pluginInstances()) {
      if (plugin == this) {
        continue;
      }
      if (auto* taker = dynamic_cast<AuthenticationChallengeDelegate*>(plugin)) {
        taker->didReceiveAuthenticationChallenge(challenge);
        return;
      }
    }
  }
  challenge->complete(AuthenticationChallenge::Disposition::PerformDefaultHandling, std::nullopt);
}

std::optional<std::string> TWWKWebViewEngine::stringByEvaluatingJavaScriptFromString(
    const std::string& script) {
  WebView* view = webView();
  if (!view) {
    return std::nullopt;
  }
  struct Outcome {
    bool done = false;
    std::optional<std::string> text;
  };
  auto outcome = std::make_shared<Outcome>();
  RunLoop& loop = RunLoop::main();
  view->evaluateJavaScript(
      script, [outcome, &loop](std::optional<std::string> result, std::optional<std::string> error) {
        if (error) {
          deviceLog("TWWKWebView", "evaluateJavaScript error : " + *error);
        } else {
          outcome->text = std::move(result);
        }
        outcome->done = true;
        loop.quit();
      });
  // No time limit: the call returns once the web view has answered.
  while (!outcome->done) {
    loop.run();
  }
  return outcome->text;
}

}  // namespace tw
