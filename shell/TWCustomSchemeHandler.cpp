#include "shell/TWCustomSchemeHandler.h"

#include "logging/TWLogger.h"
#include "platform/RunLoop.h"
#include "shell/TWHTTPFactory.h"

namespace tw {

namespace {

constexpr const char* kModule = "TWWKWebView";
constexpr const char* kDataTaskKey = "TWCustomSchemeHandler.dataTask";
constexpr const char* kStoppedKey = "TWCustomSchemeHandler.stopped";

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
  auto flag = std::static_pointer_cast<bool>(schemeTask.attachment(kStoppedKey));
  return flag && *flag;
}

void TWCustomSchemeHandler::startURLSchemeTask(const std::shared_ptr<URLSchemeTask>& task) {
  if (!logger_) {
    logger_ = TWLogger::sharedInstance();
  }
  const URLRequest& request = task->request();
  if (request.method != "GET") {
    HTTPURLResponse notFound;
    notFound.url = request.url;
    notFound.statusCode = 404;
    task->didReceiveResponse(notFound);
    task->didFinish();
    return;
  }

  URLRequest converted = convertToHTTPProtocol(request);
  if (logger_) {
    logger_->logDebug("Original request: " + request.url, kModule);
    logger_->logDebug("Converted request: " + converted.url, kModule);
  }

  std::weak_ptr<TWCustomSchemeHandler> weakSelf = weak_from_this();
  std::weak_ptr<URLSchemeTask> weakTask = task;
  auto dataTask = downloadSession()->dataTask(
      std::move(converted), [weakSelf, weakTask](std::string body, std::optional<HTTPURLResponse> response,
                                                 std::optional<URLError> error) {
        // The session's queue: everything that touches the task happens on the main loop.
        RunLoop::main().post([weakSelf, weakTask, body = std::move(body), response = std::move(response),
                              error = std::move(error)] {
          auto self = weakSelf.lock();
          auto schemeTask = weakTask.lock();
          if (self && schemeTask) {
            self->complete(schemeTask, body, response, error);
          }
        });
      });
  saveDataTaskIntoUrlSchemeTask(*task, dataTask);
  dataTask->resume();
}

void TWCustomSchemeHandler::complete(const std::shared_ptr<URLSchemeTask>& task, const std::string& body,
                                     const std::optional<HTTPURLResponse>& response,
                                     const std::optional<URLError>& error) {
  if (error || !response) {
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
  if (isUrlSchemeTaskFlagged(*task)) {
    return;
  }
  HTTPURLResponse answer = *response;
  answer.url = withScheme(response->url, kScheme);
  task->didReceiveResponse(answer);
  task->didReceiveData(body);
  task->didFinish();
}

void TWCustomSchemeHandler::stopURLSchemeTask(const std::shared_ptr<URLSchemeTask>& task) {
  if (!logger_) {
    logger_ = TWLogger::sharedInstance();
  }
  if (logger_) {
    logger_->logInfo("Stopped loading URL: " + task->request().url, kModule);
  }
  flagUrlSchemeTaskAsStopped(*task);
  if (auto dataTask = getDataTaskFromSchemeTask(*task)) {
    dataTask->cancel();
  }
}

}  // namespace tw
