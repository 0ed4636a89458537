#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/container/WebViewEngine.h"

namespace tw {

// A WebViewEngine without a web view: it remembers what was loaded and evaluated, so plug-ins that
// drive the web view can run (and be checked) where there is no display.
class HeadlessWebViewEngine final : public WebViewEngine {
 public:
  void loadURL(const std::string& url) override;
  void reload() override;
  std::string currentURL() const override;
  void evaluateScript(const std::string& script) override;
  // Recorded like evaluateScript; answered at once with the value set by setScriptValue, unless the
  // web process is set unresponsive: then never.
  void evaluateScriptWithResult(const std::string& script,
                                std::function<void(std::optional<std::string>)> completion) override;
  std::string userAgent() const override;
  bool isWebProcessResponsive() const override;
  // Ends nothing (there is no web process); counted, and the engine answers as responsive again.
  void terminateWebProcess() override;
  // There are no caches: the same as loadURL.
  void loadURLAfresh(const std::string& url) override;

  void setUserAgent(std::string userAgent);
  // What isWebProcessResponsive() answers (tests of plug-ins that watch a hung page).
  void setWebProcessResponsive(bool responsive);
  // What evaluateScriptWithResult answers (tests of plug-ins that ask the page).
  void setScriptValue(std::optional<std::string> value);
  int terminationCount() const;
  std::vector<std::string> loadedURLs() const;
  std::vector<std::string> evaluatedScripts() const;
  int reloadCount() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> loaded_;
  std::vector<std::string> scripts_;
  std::string userAgent_ = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
  int reloads_ = 0;
  bool responsive_ = true;
  std::optional<std::string> scriptValue_;
  int terminations_ = 0;
};

}  // namespace tw
