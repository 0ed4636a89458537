#include "shell/TWCustomSchemeHandler.h"

#include "logging/TWLogger.h"
#include "platform/RunLoop.h"
#include "shell/TWHTTPFactory.h"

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
  // Whatever answers under a page's origin runs with that origin's rights (the bridge included):
  // a redirect may not bring another server's answer in under it.
  converted.redirects = URLRequest::Redirects::SameOrigin;
  if (logger_) {
    logger_->logDebug("Original request: " + request.url, kModule);
    logger_->logDebug("Converted request: " + converted.url, kModule);
  }

  // The answer goes on to the web view piece by piece as it arrives, whatever its size. Each piece
  // moves from the session's queue to the main loop, where the task is touched, in order.
  std::weak_ptr<TWCustomSchemeHandler> weakSelf = weak_from_this();
  std::weak_ptr<URLSchemeTask> weakTask = task;
  auto onMain = [weakSelf, weakTask](auto work) {
    RunLoop::main().post([weakSelf, weakTask, work = std::move(work)] {
      auto self = weakSelf.lock();
      auto schemeTask = weakTask.lock();
      if (self && schemeTask) work(*self, schemeTask);
    });
  };
  URLSession::StreamHandlers handlers;
  handlers.response = [onMain](const HTTPURLResponse& response) {
    onMain([response](TWCustomSchemeHandler& self, const std::shared_ptr<URLSchemeTask>& schemeTask) {
      self.respond(schemeTask, response);
    });
  };
  handlers.data = [onMain](std::string_view data) {
    onMain([piece = std::string(data)](TWCustomSchemeHandler&,
                                       const std::shared_ptr<URLSchemeTask>& schemeTask) {
      if (!isUrlSchemeTaskFlagged(*schemeTask)) schemeTask->didReceiveData(piece);
    });
  };
  handlers.completion = [onMain](std::optional<URLError> error) {
    onMain([error = std::move(error)](TWCustomSchemeHandler& self,
                                      const std::shared_ptr<URLSchemeTask>& schemeTask) {
      self.complete(schemeTask, error);
    });
  };
  auto dataTask = downloadSession()->streamTask(std::move(converted), std::move(handlers));
  saveDataTaskIntoUrlSchemeTask(*task, dataTask);
  dataTask->resume();
}

void TWCustomSchemeHandler::respond(const std::shared_ptr<URLSchemeTask>& task,
                                    const HTTPURLResponse& response) {
  task->setAttachment(kRespondedKey, std::make_shared<bool>(true));
  if (isUrlSchemeTaskFlagged(*task)) {
    return;
  }
  HTTPURLResponse answer = response;
  answer.url = withScheme(response.url, kScheme);
  task->didReceiveResponse(answer);
}

void TWCustomSchemeHandler::complete(const std::shared_ptr<URLSchemeTask>& task,
                                     const std::optional<URLError>& error) {
  const bool responded = task->attachment(kRespondedKey) != nullptr;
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
  flagUrlSchemeTaskAsStopped(*task);
  if (auto dataTask = getDataTaskFromSchemeTask(*task)) {
    dataTask->cancel();
  }
}

}  // namespace tw
