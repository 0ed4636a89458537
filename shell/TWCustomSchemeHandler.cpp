/*
 * Serves custom-scheme requests for the web view. A GET is converted to https and streamed on a
 * lazily made session; session callbacks, on any thread, feed a per-task AnswerRelay, which posts
 * one main-loop job per batch to deliver. deliver either hands over a whole answer in one call or
 * replays response, data and completion through respond and complete. State shared between these
 * steps lives in attachments on the scheme task: the data task, the stopped flag set by
 * stopURLSchemeTask, and the responded flag that complete reads to choose between finishing,
 * failing or the responder's fallback answer.
 */
#include "shell/TWCustomSchemeHandler.h"

#include "logging/TWLogger.h"
#include "net/TWHTTPFactory.h"
#include "platform/RunLoop.h"

namespace tw {

namespace {

constexpr const char* kModule = "TWWKWebView";
constexpr const char* kDataTaskKey = "TWCustomSchemeHandler.dataTask";
constexpr const char* kStoppedKey = "TWCustomSchemeHandler.stopped";
constexpr const char* kRespondedKey = "TWCustomSchemeHandler.responded";

std::string withScheme(const std::string& url, const std::string& scheme) {
  size_t colon = url.find(':');
  if (colon == std::string::npos) {
    return url;
  }
  return scheme + url.substr(colon);
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

TWCustomSchemeHandler::TWCustomSchemeHandler()
    : TWCustomSchemeHandler([] { return URLSession::create(TWHTTPFactory::defaultConfiguration()); }) {}

TWCustomSchemeHandler::TWCustomSchemeHandler(SessionMaker makeSession)
    : makeSession_(std::move(makeSession)) {}

std::shared_ptr<URLSession> TWCustomSchemeHandler::downloadSession() {
  // Made on the first call and reused for every later task; no lock, so main thread only.
  if (!downloadSession_) {
    downloadSession_ = makeSession_();
  }
  return downloadSession_;
}

URLRequest TWCustomSchemeHandler::convertToHTTPProtocol(const URLRequest& request) const {
  URLRequest converted;
  converted.url = withScheme(request.url, "https");
  converted.method = request.method;
  const std::string from = std::string(kScheme) + "://";
  for (const auto& [name, value] : request.headers) {
    converted.headers[name] = replaceAll(value, from, "https://");
  }
  // Runs after the headers are copied, so it overrides any Referer the request carried.
  setRefererHeaderIfEnabled(converted);
  return converted;
}

void TWCustomSchemeHandler::setRefererHeaderIfEnabled(URLRequest& request) const {
  if (referrerHeaderEnabled_) {
    request.headers["Referer"] = "https://" + referrer_.value_or("");
  }
}

void TWCustomSchemeHandler::saveDataTaskIntoUrlSchemeTask(URLSchemeTask& schemeTask,
                                                          std::shared_ptr<URLSessionTask> dataTask) {
  schemeTask.setAttachment(kDataTaskKey, std::move(dataTask));
}

std::shared_ptr<URLSessionTask> TWCustomSchemeHandler::getDataTaskFromSchemeTask(
    const URLSchemeTask& schemeTask) {
  return std::static_pointer_cast<URLSessionTask>(schemeTask.attachment(kDataTaskKey));
}

void TWCustomSchemeHandler::flagUrlSchemeTaskAsStopped(URLSchemeTask& schemeTask) {
  schemeTask.setAttachment(kStoppedKey, std::make_shared<bool>(true));
}

bool TWCustomSchemeHandler::isUrlSchemeTaskFlagged(const URLSchemeTask& schemeTask) {
  // A task that was never stopped has no attachment and reads as not stopped.
  auto flag = std::static_pointer_cast<bool>(schemeTask.attachment(kStoppedKey));
  return flag && *flag;
}

void TWCustomSchemeHandler::startURLSchemeTask(const std::shared_ptr<URLSchemeTask>& task) {
  // The shared logger may still be null; every later log is guarded.
  if (!logger_) {
    logger_ = TWLogger::sharedInstance();
  }
  const URLRequest& request = task->request();
  // Any method other than GET is answered with a bare 404 and finished without touching the
  // session.
  if (request.method != "GET") {
    HTTPURLResponse notFound;
    notFound.url = request.url;
    notFound.statusCode = 404;
    task->didReceiveResponse(notFound);
    task->didFinish();
    return;
  }

  URLRequest converted = convertToHTTPProtocol(request);
  // Whatever answers under a page's origin runs with that origin's rights (the bridge included):
  // a redirect may not bring another server's answer in under it.
  converted.redirects = URLRequest::Redirects::SameOrigin;
  converted.protocolMarks.insert(TWAppOriginResponder::kWebViewRequestMark);
  if (logger_) {
    logger_->logDebug("Original request: " + request.url, kModule);
    logger_->logDebug("Converted request: " + converted.url, kModule);
  }

  // The answer goes on to the web view as it arrives, whatever its size, in order. Pieces wait in
  // the relay and one job on the main loop hands on all that wait, so an answer that came whole
  // (from the cache) crosses to the main loop once and reaches the task in one piece.
  auto relay = std::make_shared<AnswerRelay>();
  // Weak references, so the relay keeps neither handler nor scheme task alive; if either is gone
  // when the main-loop job runs, the events are dropped.
  std::weak_ptr<TWCustomSchemeHandler> weakSelf = weak_from_this();
  std::weak_ptr<URLSchemeTask> weakTask = task;
  relay->drain = [weakSelf, weakTask](std::vector<AnswerRelay::Event> events) {
    auto self = weakSelf.lock();
    auto schemeTask = weakTask.lock();
    if (self && schemeTask) self->deliver(schemeTask, std::move(events));
  };
  URLSession::StreamHandlers handlers;
  // The handlers hold the relay strongly, so it lives as long as the session keeps them.
  handlers.response = [relay](const HTTPURLResponse& response) { relay->add(response); };
  handlers.data = [relay](std::string_view data) { relay->add(data); };
  handlers.completion = [relay](std::optional<URLError> error) {
    relay->add(AnswerRelay::End{std::move(error)});
  };
  auto dataTask = downloadSession()->streamTask(std::move(converted), std::move(handlers));
  // Stored before resume, so a stop arriving at any time after start finds the data task to
  // cancel.
  saveDataTaskIntoUrlSchemeTask(*task, dataTask);
  dataTask->resume();
}

// Only the add that finds the queue empty posts a job; later adds join that batch until the job
// swaps it out. Adjacent pieces merge: response, "ab", "cd", End is queued as response, "abcd",
// End.
void TWCustomSchemeHandler::AnswerRelay::add(Event event) {
  bool first;
  {
    std::lock_guard lock(mutex);
    first = events.empty();
    auto* piece = std::get_if<std::string>(&event);
    auto* waiting = events.empty() ? nullptr : std::get_if<std::string>(&events.back());
    if (piece && waiting) {
      waiting->append(*piece);
    } else {
      events.push_back(std::move(event));
    }
  }
  if (!first) return;
  // The job holds the relay alive and swaps the queue under the lock, then drains outside it, so
  // adds arriving meanwhile start a new batch and post a new job.
  RunLoop::main().post([self = shared_from_this()] {
    std::vector<Event> ready;
    {
      std::lock_guard lock(self->mutex);
      ready.swap(self->events);
    }
    self->drain(std::move(ready));
  });
}

void TWCustomSchemeHandler::AnswerRelay::add(std::string_view data) {
  // Empty pieces are dropped and post nothing.
  if (!data.empty()) add(Event(std::string(data)));
}

void TWCustomSchemeHandler::deliver(const std::shared_ptr<URLSchemeTask>& task,
                                    std::vector<AnswerRelay::Event> events) {
  // The whole answer at once: response, body, a finish without error.
  const bool whole = !events.empty() && std::holds_alternative<HTTPURLResponse>(events.front()) &&
                     std::holds_alternative<AnswerRelay::End>(events.back()) &&
                     !std::get<AnswerRelay::End>(events.back()).error && events.size() <= 3 &&
                     task->attachment(kRespondedKey) == nullptr;
  // Size 2 is response then End; size 3 carries the body in the middle.
  if (whole) {
    // Marked before the stop check, so a stopped task still counts as answered and a later batch
    // is not taken as whole.
    task->setAttachment(kRespondedKey, std::make_shared<bool>(true));
    if (isUrlSchemeTaskFlagged(*task)) return;
    HTTPURLResponse answer = schemeAnswer(std::get<HTTPURLResponse>(events.front()));
    std::string body = events.size() == 3 ? std::move(std::get<std::string>(events[1])) : std::string();
    task->didReceiveCompleteResponse(answer, std::move(body));
    return;
  }
  // Otherwise the events are replayed one by one in the order they came.
  for (auto& event : events) {
    if (auto* response = std::get_if<HTTPURLResponse>(&event)) {
      respond(task, *response);
    } else if (auto* piece = std::get_if<std::string>(&event)) {
      // Body pieces for a stopped task are discarded.
      if (!isUrlSchemeTaskFlagged(*task)) task->didReceiveData(*piece);
    } else {
      complete(task, std::get<AnswerRelay::End>(event).error);
    }
  }
}

void TWCustomSchemeHandler::respond(const std::shared_ptr<URLSchemeTask>& task,
                                    const HTTPURLResponse& response) {
  // Set even for a stopped task, so complete later sees a response was given.
  task->setAttachment(kRespondedKey, std::make_shared<bool>(true));
  if (isUrlSchemeTaskFlagged(*task)) {
    return;
  }
  task->didReceiveResponse(schemeAnswer(response));
}

HTTPURLResponse TWCustomSchemeHandler::schemeAnswer(const HTTPURLResponse& response) const {
  HTTPURLResponse answer = response;
  answer.url = withScheme(response.url, kScheme);
  if (responder_) responder_->addResponseHeaders(answer);
  return answer;
}

void TWCustomSchemeHandler::complete(const std::shared_ptr<URLSchemeTask>& task,
                                     const std::optional<URLError>& error) {
  const bool responded = task->attachment(kRespondedKey) != nullptr;
  // The responder's fallback is tried only for an error before any response; when
  // answerUnreachable returns nothing, the failure path below runs.
  if (error && !responded && responder_) {
    // The app's own address with no server to ask: the version's answer to a miss.
    if (auto answer = responder_->answerUnreachable(task->request(), *error)) {
      task->setAttachment(kRespondedKey, std::make_shared<bool>(true));
      if (isUrlSchemeTaskFlagged(*task)) return;
      task->didReceiveCompleteResponse(schemeAnswer(answer->response), answer->data.value_or(""));
      return;
    }
  }
  // A completion with no response at all also fails, with a BadServerResponse error described as
  // "no response".
  if (error || !responded) {
    std::string description = error ? error->description : std::string("no response");
    if (logger_) {
      logger_->logError("Failed to handle request: " + task->request().url + " with error: " + description,
                        kModule);
    }
    if (!isUrlSchemeTaskFlagged(*task)) {
      task->didFailWithError(error ? *error : URLError::make(URLError::BadServerResponse, description));
    }
    return;
  }
  // Success: error-free completion after a response.
  if (!isUrlSchemeTaskFlagged(*task)) {
    task->didFinish();
  }
}

void TWCustomSchemeHandler::stopURLSchemeTask(const std::shared_ptr<URLSchemeTask>& task) {
  if (!logger_) {
    logger_ = TWLogger::sharedInstance();
  }
  if (logger_) {
    logger_->logInfo("Stopped loading URL: " + task->request().url, kModule);
  }
  // The flag is set before cancelling, so whatever completion the cancel produces is kept from the
  // task.
  flagUrlSchemeTaskAsStopped(*task);
  // There is no data task when the request was not a GET.
  if (auto dataTask = getDataTaskFromSchemeTask(*task)) {
    dataTask->cancel();
  }
}

}  // namespace tw
