/*
 * Records every load, reload and script behind one mutex so tests on any thread can read them back
 * as copies. Responsiveness, the script answer and the user agent are settings a test changes;
 * evaluateScriptWithResult consults them and terminateWebProcess resets responsiveness.
 */
#include "platform/container/HeadlessWebViewEngine.h"

namespace tw {

void HeadlessWebViewEngine::loadURL(const std::string& url) {
  std::lock_guard lock(mutex_);
  loaded_.push_back(url);
}

void HeadlessWebViewEngine::loadURLAfresh(const std::string& url) { loadURL(url); }

void HeadlessWebViewEngine::reload() {
  std::lock_guard lock(mutex_);
  ++reloads_;
}

std::string HeadlessWebViewEngine::currentURL() const {
  std::lock_guard lock(mutex_);
  // Empty before any load.
  return loaded_.empty() ? std::string() : loaded_.back();
}

void HeadlessWebViewEngine::evaluateScript(const std::string& script) {
  std::lock_guard lock(mutex_);
  scripts_.push_back(script);
}

void HeadlessWebViewEngine::evaluateScriptWithResult(
    const std::string& script, std::function<void(std::optional<std::string>)> completion) {
  std::optional<std::string> value;
  {
    std::lock_guard lock(mutex_);
    scripts_.push_back(script);
    // Unresponsive: the script stays recorded but completion is dropped and never called.
    if (!responsive_) return;
    value = scriptValue_;
  }
  // Called outside the lock, so a completion that calls back into the engine does not block on
  // mutex_.
  completion(std::move(value));
}

void HeadlessWebViewEngine::setScriptValue(std::optional<std::string> value) {
  std::lock_guard lock(mutex_);
  scriptValue_ = std::move(value);
}

std::string HeadlessWebViewEngine::userAgent() const {
  std::lock_guard lock(mutex_);
  return userAgent_;
}

bool HeadlessWebViewEngine::isWebProcessResponsive() const {
  std::lock_guard lock(mutex_);
  return responsive_;
}

void HeadlessWebViewEngine::terminateWebProcess() {
  std::lock_guard lock(mutex_);
  ++terminations_;
  // After a termination, evaluateScriptWithResult answers again even if the test had set the
  // engine unresponsive.
  responsive_ = true;
}

void HeadlessWebViewEngine::setWebProcessResponsive(bool responsive) {
  std::lock_guard lock(mutex_);
  responsive_ = responsive;
}

int HeadlessWebViewEngine::terminationCount() const {
  std::lock_guard lock(mutex_);
  return terminations_;
}

void HeadlessWebViewEngine::setUserAgent(std::string userAgent) {
  std::lock_guard lock(mutex_);
  userAgent_ = std::move(userAgent);
}

std::vector<std::string> HeadlessWebViewEngine::loadedURLs() const {
  std::lock_guard lock(mutex_);
  // Copies under the lock instead of exposing a vector other threads may append to.
  return loaded_;
}

std::vector<std::string> HeadlessWebViewEngine::evaluatedScripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

int HeadlessWebViewEngine::reloadCount() const {
  std::lock_guard lock(mutex_);
  return reloads_;
}

}  // namespace tw
