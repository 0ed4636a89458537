#pragma once

#include <curl/curl.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/SerialQueue.h"
#include "platform/linux/net/CurlTransfer.h"
#include "platform/linux/net/CurlURLSessionTask.h"
#include "platform/net/CookieStore.h"
#include "platform/net/URLSession.h"

namespace tw {

class URLProtocolLoad;

// URLSession on libcurl's multi interface. One worker thread owns the multi handle and every
// transfer; other threads hand it work through a command list and curl_multi_wakeup. URL
// protocols are offered each request first, on the delegate queue, where every completion runs.
//
// Connections per host are limited twice: the session starts at most maxConnectionsPerHost
// transfers per host at a time (so a queued request's time-out starts only when it is sent), and
// CURLMOPT_MAX_HOST_CONNECTIONS keeps curl itself to the same number.
class CurlURLSession final : public URLSession, public std::enable_shared_from_this<CurlURLSession> {
 public:
  explicit CurlURLSession(URLSessionConfiguration configuration);
  ~CurlURLSession() override;

  std::shared_ptr<URLSessionTask> dataTask(URLRequest request, DataCompletion completion) override;
  std::shared_ptr<URLSessionTask> downloadTask(URLRequest request, DownloadOptions options,
                                               DownloadCompletion completion) override;
  using URLSession::downloadTask;
  std::shared_ptr<URLSessionTask> streamTask(URLRequest request, StreamHandlers handlers) override;
  std::vector<std::shared_ptr<URLSessionTask>> allTasks() const override;
  void invalidateAndCancel() override;
  const URLSessionConfiguration& configuration() const override { return configuration_; }
  SerialQueue& delegateQueue() override { return *delegateQueue_; }

  // Called by the tasks.
  void resumeTask(const std::shared_ptr<CurlURLSessionTask>& task);
  void cancelTask(const std::shared_ptr<CurlURLSessionTask>& task);
  // The reader of task's stream caught up: its transfer, paused by CurlTransfer, receives again.
  void resumeReceiving(const std::shared_ptr<CurlURLSessionTask>& task);
  // Ends task with this outcome and runs its completion on the delegate queue.
  void completeTask(const std::shared_ptr<CurlURLSessionTask>& task, std::optional<HTTPURLResponse> response,
                    std::optional<URLError> error);

 private:
  void addTask(const std::shared_ptr<CurlURLSessionTask>& task);
  // On the delegate queue: the first protocol that takes the request answers it, else the network.
  void offerToProtocols(const std::shared_ptr<CurlURLSessionTask>& task);
  // Hands the task's request to the worker, which loads it over the network.
  void startTransfer(const std::shared_ptr<CurlURLSessionTask>& task);
  void post(std::function<void()> command);

  // Worker thread only.
  void run();
  void enqueue(std::unique_ptr<CurlTransfer> transfer, bool first);
  void startQueuedTransfers();
  void onTransferDone(CURL* easy, CURLcode code);
  void expireTimedOut();
  std::unique_ptr<CurlTransfer> removeTransfer(CURL* easy);
  void dropTransfersOf(uint64_t taskIdentifier);
  Duration requestTimeout(const URLRequest& request) const;

  const URLSessionConfiguration configuration_;
  Clock& clock_;
  std::shared_ptr<CookieStore> cookies_;  // the shared store, or a store of this session alone
  std::unique_ptr<SerialQueue> delegateQueue_;

  mutable std::mutex mutex_;  // tasks_, commands_, invalidated_
  std::map<uint64_t, std::shared_ptr<CurlURLSessionTask>> tasks_;
  std::vector<std::function<void()>> commands_;
  bool invalidated_ = false;
  std::atomic<uint64_t> nextIdentifier_{1};

  // Delegate queue only.
  std::map<uint64_t, std::shared_ptr<URLProtocolLoad>> protocolLoads_;

  // Worker thread only.
  CURLM* multi_ = nullptr;
  CURLSH* share_ = nullptr;
  std::map<CURL*, std::unique_ptr<CurlTransfer>> active_;
  std::map<std::string, int> activePerHost_;
  // Transfers waiting for a connection, per host, in order.
  std::map<std::string, std::deque<std::unique_ptr<CurlTransfer>>> waiting_;
  TimePoint nextWaitingExpiryCheck_{};
  std::atomic<bool> stopping_{false};
  std::thread worker_;
};

}  // namespace tw
