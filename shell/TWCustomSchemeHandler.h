#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "logging/TWLoggerProtocol.h"
#include "platform/container/URLSchemeTask.h"
#include "platform/net/URLSession.h"
#include "shell/TWAppOriginResponder.h"

namespace tw {

// Serves the web view's requests under "tidewell": a GET becomes the same request over HTTPS, sent
// on a factory-made session (whose URL protocols answer from the cache or the bundle before the
// network), and its answer streams back as it arrives, with the scheme put back to "tidewell". Every other
// method gets 404 at once. Redirects are followed within the request's origin only: one that leaves it fails
// the task. A stopped task receives nothing more. With the app's responder, every answer under the app's
// origin gets the header fields the app configures, and a request under it that finds no server gets the
// responder's 404 instead of a failed load. Main thread, except the session's completions, which move
// to the main loop before touching a task.
class TWCustomSchemeHandler final : public URLSchemeHandler,
                                    public std::enable_shared_from_this<TWCustomSchemeHandler> {
 public:
  static constexpr const char* kScheme = "tidewell";

  using SessionMaker = std::function<std::shared_ptr<URLSession>()>;

  // The session comes from TWHTTPFactory's default configuration at the first GET.
  TWCustomSchemeHandler();
  // The session comes from makeSession at the first GET (tests).
  explicit TWCustomSchemeHandler(SessionMaker makeSession);

  bool referrerHeaderEnabled() const { return referrerHeaderEnabled_; }
  void setReferrerHeaderEnabled(bool enabled) { referrerHeaderEnabled_ = enabled; }
  const std::optional<std::string>& referrer() const { return referrer_; }
  void setReferrer(std::optional<std::string> referrer) { referrer_ = std::move(referrer); }

  // Set to the shared logger at the first start unless set before.
  void setLogger(TWLoggerProtocol* logger) { logger_ = logger; }
  // How answers under the app's origin are finished; without one they pass as they come.
  void setAppResponder(std::shared_ptr<const TWAppOriginResponder> responder) {
    responder_ = std::move(responder);
  }

  void startURLSchemeTask(const std::shared_ptr<URLSchemeTask>& task) override;
  void stopURLSchemeTask(const std::shared_ptr<URLSchemeTask>& task) override;

  // The HTTPS form of a "tidewell" request: same URL but the scheme, same method, the header
  // fields with "tidewell://" in values turned into "https://", no body.
  URLRequest convertToHTTPProtocol(const URLRequest& request) const;
  void setRefererHeaderIfEnabled(URLRequest& request) const;

  static void saveDataTaskIntoUrlSchemeTask(URLSchemeTask& schemeTask,
                                            std::shared_ptr<URLSessionTask> dataTask);
  static std::shared_ptr<URLSessionTask> getDataTaskFromSchemeTask(const URLSchemeTask& schemeTask);
  static void flagUrlSchemeTaskAsStopped(URLSchemeTask& schemeTask);
  static bool isUrlSchemeTaskFlagged(const URLSchemeTask& schemeTask);

  // Created at its first use and kept for the handler's life.
  std::shared_ptr<URLSession> downloadSession();

 private:
  // The answer of one task on its way from the session's queue to the main loop (any thread).
  struct AnswerRelay : std::enable_shared_from_this<AnswerRelay> {
    struct End {
      std::optional<URLError> error;
    };
    using Event = std::variant<HTTPURLResponse, std::string, End>;

    void add(Event event);
    void add(std::string_view data);

    std::mutex mutex;
    std::vector<Event> events;                      // waiting for the main loop; adjacent pieces joined
    std::function<void(std::vector<Event>)> drain;  // main thread
  };

  // Main thread, in the order the session handed them on.
  void deliver(const std::shared_ptr<URLSchemeTask>& task, std::vector<AnswerRelay::Event> events);
  void respond(const std::shared_ptr<URLSchemeTask>& task, const HTTPURLResponse& response);
  // The answer as the web view gets it: the scheme put back, the app's header fields added.
  HTTPURLResponse schemeAnswer(const HTTPURLResponse& response) const;
  void complete(const std::shared_ptr<URLSchemeTask>& task, const std::optional<URLError>& error);

  bool referrerHeaderEnabled_ = false;
  std::optional<std::string> referrer_;
  TWLoggerProtocol* logger_ = nullptr;
  std::shared_ptr<const TWAppOriginResponder> responder_;
  SessionMaker makeSession_;
  std::shared_ptr<URLSession> downloadSession_;
};

}  // namespace tw
