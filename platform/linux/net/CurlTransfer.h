#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/linux/net/CurlTrustStore.h"
#include "platform/linux/net/CurlURLSessionTask.h"
#include "platform/net/CookieStore.h"
#include "platform/net/URLSessionConfiguration.h"

namespace tw {

// One hop of a task over the network: one curl easy handle for one request. Redirects are
// followed by the session as new hops, so that cookies are stored and sent per host at every
// step. Lives on the session's worker thread.
class CurlTransfer {
 public:
  // Where a hop stands in its task's chain of redirects.
  struct Hop {
    int redirectCount = 0;
    // A redirect before this hop left the origin the request was made for: the header fields the
    // caller and the configuration set for that origin are not sent any more.
    bool leftOrigin = false;
  };

  // How a finished hop ended: a response, an error, or the request to send next.
  struct Outcome {
    std::optional<HTTPURLResponse> response;
    std::optional<URLError> error;
    std::optional<URLRequest> redirect;
    Hop redirectHop;  // of the request to send next
  };

  CurlTransfer(std::shared_ptr<CurlURLSessionTask> task, URLRequest request, Hop hop,
               TimePoint resourceDeadline, Clock& clock, bool freshConnection = false);
  ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // Whether the URL can be loaded over the network at all; sets hostKey().
  std::optional<URLError> checkURL();
  // Sets the easy handle up, just before the hop starts, so that it carries the cookies stored
  // by the responses before it.
  std::optional<URLError> prepare(const URLSessionConfiguration& configuration, CookieStore* cookies,
                                  CURLSH* share);

  // The outcome once curl reports the hop done with code.
  Outcome finish(CURLcode code, CookieStore* cookies);

  // Whether a failure with code is worth one more try on a new connection: a kept-alive
  // connection can hold what a broken earlier response left behind (more bytes than it
  // announced), which then reads as garbage. Only for requests safe to send twice.
  bool shouldRetryOnFreshConnection(CURLcode code) const;
  bool usedFreshConnection() const { return freshConnection_; }

  // When this hop times out, given the configured time without progress. While it waits for its
  // reader (receiving paused), only the whole load's time runs.
  TimePoint deadline(Duration requestTimeout) const;
  // Why the hop failed when it timed out at now: nothing received for requestTimeout, or the whole
  // load took too long.
  URLError timeOutError(TimePoint now, Duration requestTimeout) const;
  // Restarts the time without progress (the hop starts on the network now).
  void touch();
  // Receives again after its task's reader caught up (onBody paused it). Worker thread.
  void resumeReceiving();

  CURL* easy() const { return easy_; }
  const std::string& hostKey() const { return hostKey_; }
  const std::shared_ptr<CurlURLSessionTask>& task() const { return task_; }
  const Hop& hop() const { return hop_; }
  TimePoint resourceDeadline() const { return resourceDeadline_; }
  const URLRequest& request() const { return request_; }

 private:
  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static size_t onBody(char* data, size_t size, size_t count, void* self);
  static int onProgress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                        curl_off_t ulnow);

  bool isRedirectResponse() const;
  // The head as received so far, for the URL this hop loaded.
  HTTPURLResponse responseHead() const;
  // The head is complete: a final one goes to the task at once.
  bool onHeadComplete();
  // The next hop's request, or why the redirect is not followed.
  void followRedirect(const std::string& location, Outcome& outcome) const;

  std::shared_ptr<CurlURLSessionTask> task_;
  URLRequest request_;
  Hop hop_;
  TimePoint resourceDeadline_;
  Clock& clock_;
  bool freshConnection_;
  TimePoint lastActivity_;
  bool receivingPaused_ = false;
  curl_off_t lastDownloaded_ = 0;
  curl_off_t lastUploaded_ = 0;

  CURL* easy_ = nullptr;
  curl_slist* headerList_ = nullptr;
  curl_slist* resolveList_ = nullptr;
  std::string hostKey_;
  CurlTrustStore::Store trustStore_;  // kept alive while curl may use it
  char errorBuffer_[CURL_ERROR_SIZE] = {};

  HTTPURLResponse response_;
  // Why the task refused what this hop received; the hop fails with it.
  std::optional<URLError> refusal_;
};

}  // namespace tw
