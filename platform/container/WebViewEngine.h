#pragma once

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
  // The user agent the web view sends.
  virtual std::string userAgent() const = 0;
};

}  // namespace tw
