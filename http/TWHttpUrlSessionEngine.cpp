#include "http/TWHttpUrlSessionEngine.h"

#include <algorithm>

#include "http/TWHttpHeadersUtils.h"

namespace tw {
namespace {
constexpr double kLongestTimeoutSeconds = 7 * 24 * 3600;
}

std::unique_ptr<TWHttpUrlSessionEngine> TWHttpUrlSessionEngine::createWithCookieHandler(
    std::shared_ptr<TWHttpCookieHandler> cookieHandler, URLSessionConfigurationSource sessionConfiguration) {
  return std::make_unique<TWHttpUrlSessionEngine>(std::move(cookieHandler), std::move(sessionConfiguration));
}

TWHttpUrlSessionEngine::TWHttpUrlSessionEngine(std::shared_ptr<TWHttpCookieHandler> cookieHandler,
                                               URLSessionConfigurationSource sessionConfiguration)
    : cookieHandler_(std::move(cookieHandler)), sessionConfiguration_(std::move(sessionConfiguration)) {}

TWHttpUrlSessionEngine::~TWHttpUrlSessionEngine() {
  std::lock_guard lock(mutex_);
  // Completions of tasks still running would reach an engine that is gone.
  if (urlSession_) urlSession_->invalidateAndCancel();
}

std::shared_ptr<URLSession> TWHttpUrlSessionEngine::urlSession() {
  std::lock_guard lock(mutex_);
  if (!urlSession_) {
    urlSession_ = URLSession::create(configurationFrom(sessionConfiguration_));
  }
  return urlSession_;
}

void TWHttpUrlSessionEngine::sendRequest(const std::optional<std::string>& requestId, const std::string& url,
                                         int method, const HTTPHeaders& headers, double timeout,
                                         const std::optional<std::string>& body, Callback callback) {
  URLRequest request;
  request.url = url;
  // A time-out of 0 means no time-out of the request's own, as for a page's XMLHttpRequest: the
  // session's applies (a zero interval would fail every request at once).
  // The page's number is capped at a week, the longest any load of the shell may last.
  if (timeout > 0) request.timeoutInterval = std::min(timeout / 1000.0, kLongestTimeoutSeconds);
  if (method == Post) {
    request.method = "POST";
    request.body = body.value_or("");
  } else {
    request.method = "GET";
  }
  std::shared_ptr<URLSession> session = urlSession();
  std::shared_ptr<TWHttpCookieHandler> cookies = cookieHandler_;
  HTTPHeaders callerHeaders = TWHttpHeadersUtils::processRequestHeaders(headers);

  cookies->getPersistedCookiesForUrl(
      url, [session, cookies, request = std::move(request), callerHeaders = std::move(callerHeaders),
            requestId, callback = std::move(callback)](HTTPHeaders cookieFields) mutable {
        // A caller's field wins over a cookie field of the same name; the filter has already taken
        // away any "Cookie" of the caller.
        request.headers = std::move(cookieFields);
        for (auto& [name, value] : callerHeaders) request.headers.insert_or_assign(name, value);
        const std::string requestURL = request.url;
        auto task = session->dataTask(
            std::move(request), [cookies, requestId, requestURL, callback](
                                    std::string responseBody, std::optional<HTTPURLResponse> response,
                                    std::optional<URLError> error) {
              if (!response) {
                callback(requestId, requestURL, std::nullopt, std::nullopt, std::move(error));
                return;
              }
              // The cookies are stored (and reach the page) before the result, so the page never sees a
              // result whose cookies it cannot read yet.
              const std::string responseURL = response->url;
              HTTPHeaders fields = response->headers;
              cookies->persistCookiesFromResponseHeaders(
                  fields, responseURL,
                  [callback, requestId, requestURL, body = std::move(responseBody),
                   response = std::move(response), error = std::move(error)]() mutable {
                    callback(requestId, requestURL, std::move(body), std::move(response), std::move(error));
                  });
            });
        task->setTaskDescription(requestId.value_or(""));
        task->resume();
      });
}

void TWHttpUrlSessionEngine::abortRequest(const std::optional<std::string>& requestId,
                                          std::function<void()> completionHandler) {
  if (requestId) {
    for (const auto& task : urlSession()->allTasks()) {
      if (task->taskDescription() == *requestId) {
        task->cancel();
        break;
      }
    }
  }
  if (completionHandler) completionHandler();
}

void TWHttpUrlSessionEngine::abortAllRequestsWithCompletionHandler(std::function<void()> completionHandler) {
  for (const auto& task : urlSession()->allTasks()) task->cancel();
  if (completionHandler) completionHandler();
}

}  // namespace tw
