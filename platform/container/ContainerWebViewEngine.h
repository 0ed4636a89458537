#pragma once

#include <memory>

#include "platform/container/BridgePlugin.h"
#include "platform/container/WebView.h"
#include "platform/container/WebViewEngine.h"

namespace tw {

// The container's own web view engine, a plug-in like any other: at initialisation it builds the
// web view configuration (configuration()), has the container create the view, and then serves
// WebViewEngine calls from it. An app names another engine class in the engine preference; that
// class derives from this one. Main thread.
class ContainerWebViewEngine : public BridgePlugin, public WebViewEngine {
 public:
  // The name of the preference that names the engine class.
  static constexpr const char* kEnginePreference = "WebViewEngine";
  static constexpr const char* kClassName = "ContainerWebViewEngine";

  // Set by the container before pluginInitialize().
  void setWebViewFactory(WebViewFactory* factory) { factory_ = factory; }

  void pluginInitialize() override;

  // The configuration step: what the web view is made with.
  virtual WebViewConfiguration configuration();

  void loadURL(const std::string& url) override;
  void reload() override;
  std::string currentURL() const override;
  void evaluateScript(const std::string& script) override;
  void evaluateScriptWithResult(const std::string& script,
                                std::function<void(std::optional<std::string>)> completion) override;
  std::string userAgent() const override;
  bool isWebProcessResponsive() const override;
  void terminateWebProcess() override;
  void loadURLAfresh(const std::string& url) override;

  // Null before initialisation.
  WebView* webView() const { return webView_; }

 protected:
  WebViewFactory* webViewFactory() const { return factory_; }

 private:
  WebViewFactory* factory_ = nullptr;
  WebView* webView_ = nullptr;
};

}  // namespace tw
