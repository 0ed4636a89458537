#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tw {

// The container's web view engine role: what a plug-in may ask of the web view. Main thread.
class WebViewEngine {
 public:
  virtual ~WebViewEngine() = default;

  virtual void loadURL(const std::string& url) = 0;
  virtual void reload() = 0;
  virtual std::string currentURL() const = 0;
  virtual void evaluateScript(const std::string& script) = 0;
  // Runs script in the main frame's page world of whatever document is shown when it runs, and
  // gives its value as text (absent for undefined, null, or when it threw) to completion on the
  // main thread, once the web process has answered: a web process that has stopped answering
  // never calls it back while it lives. A script that hands anything to the page checks the
  // document itself (its window.location.origin, which no page can fake): the view may show
  // another page by then.
  virtual void evaluateScriptWithResult(const std::string& script,
                                        std::function<void(std::optional<std::string> value)> completion) = 0;
  // The user agent the web view sends.
  virtual std::string userAgent() const = 0;
  // Whether the web process answers; a busy or hung page makes it stop answering.
  virtual bool isWebProcessResponsive() const = 0;
  // Ends the web process (a hung one too); the next load starts a fresh one.
  virtual void terminateWebProcess() = 0;
  // Loads url with nothing taken from the view's caches: the app's files changed under the same
  // addresses (another version of the app runs), and a page must not mix the two.
  virtual void loadURLAfresh(const std::string& url) = 0;
};

}  // namespace tw
