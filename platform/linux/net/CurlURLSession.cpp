/*
 * Runs URLSession on one worker thread that drives a curl multi handle. Tasks are registered under
 * a mutex; resuming one offers it to protocol classes on the delegate queue or posts a command to
 * the worker, which wraps it in a CurlTransfer, queues it per host key and starts as many as the
 * per-host limit allows. A finished hop ends the task, or becomes a new hop for a redirect or a
 * retry, placed at the front of its host's queue. Every ending goes through completeTask, which
 * acts once per task and delivers on the delegate queue.
 */
#include "platform/linux/net/CurlURLSession.h"

#include <algorithm>
#include <mutex>

#include "platform/linux/net/URLProtocolLoad.h"

namespace tw {
namespace {

// Checked against the current hop's redirectCount: a redirect received on the hop whose count is
// 16 fails the task.
constexpr int kMaxRedirects = 16;
// How long the worker sleeps at most when nothing is due; a virtual clock is looked at often,
// since a test moves it without waking the worker.
constexpr long kIdleWaitMs = 1000;
constexpr long kVirtualClockWaitMs = 5;

// Negative seconds clamp to zero; e.g. 1.5 becomes 1500 ms in Duration.
Duration seconds(double value) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::max(value, 0.0)));
}

}  // namespace

std::shared_ptr<URLSession> URLSession::create(URLSessionConfiguration configuration) {
  return std::make_shared<CurlURLSession>(std::move(configuration));
}

// A non-ephemeral session keeps cookies_ null and uses CookieStore::shared() wherever cookies are
// needed.
CurlURLSession::CurlURLSession(URLSessionConfiguration configuration)
    : configuration_(std::move(configuration)),
      clock_(configuration_.clock ? *configuration_.clock : Clock::system()),
      cookies_(configuration_.ephemeral ? CookieStore::makeInMemory() : nullptr),
      delegateQueue_(std::make_unique<SerialQueue>("URLSession.delegate")) {
  // curl_global_init runs once per process, however many sessions are made.
  static std::once_flag curlReady;
  std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  multi_ = curl_multi_init();
  share_ = curl_share_init();
  // The worker alone touches these handles, so the share needs no lock callbacks.
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  // DNS answers and TLS sessions are reused across all transfers of this session.
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  // Zero or less sets no curl limit, as startQueuedTransfers then starts without limit too.
  if (configuration_.maxConnectionsPerHost > 0)
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS,
                      static_cast<long>(configuration_.maxConnectionsPerHost));
  // Started last, once the multi and share handles exist.
  worker_ = std::thread([this] { run(); });
}

// Tasks and loads are gathered under the lock and ended outside it, since completeTask takes
// mutex_ itself.
CurlURLSession::~CurlURLSession() {
  std::vector<std::shared_ptr<CurlURLSessionTask>> live;
  std::vector<std::shared_ptr<URLProtocolLoad>> loads;
  {
    std::lock_guard lock(mutex_);
    invalidated_ = true;
    for (const auto& [id, task] : tasks_) live.push_back(task);
    for (const auto& [id, load] : protocolLoads_) loads.push_back(load);
    // Cleared here so completeTask below finds no load; each is stopped and released on the queue
    // instead.
    protocolLoads_.clear();
  }
  for (const auto& load : loads) {
    delegateQueue_->async([load] {
      load->stop();
      load->release();
    });
  }
  for (const auto& task : live)
    completeTask(task, std::nullopt, URLError::make(URLError::Cancelled, "cancelled"));

  // The wakeup breaks curl_multi_poll so the loop sees stopping_; the worker must be joined before
  // its handles are cleaned up.
  stopping_ = true;
  curl_multi_wakeup(multi_);
  worker_.join();
  curl_multi_cleanup(multi_);
  curl_share_cleanup(share_);

  // The last owner may let go inside a completion, on the queue's own thread, which cannot join
  // itself: another thread finishes the queue then.
  if (delegateQueue_->isCurrent()) {
    std::thread([queue = std::move(delegateQueue_)] {}).detach();
  }
}

// nextIdentifier_ is atomic, so tasks made from several threads get distinct identifiers. The task
// does nothing until resumed.
std::shared_ptr<URLSessionTask> CurlURLSession::dataTask(URLRequest request, DataCompletion completion) {
  auto task =
      std::make_shared<CurlURLSessionTask>(nextIdentifier_++, std::move(request), weak_from_this(),
                                           std::move(completion), configuration_.maximumDataTaskBodySize);
  addTask(task);
  return task;
}

std::shared_ptr<URLSessionTask> CurlURLSession::streamTask(URLRequest request, StreamHandlers handlers) {
  auto task = std::make_shared<CurlURLSessionTask>(nextIdentifier_++, std::move(request), weak_from_this(),
                                                   std::move(handlers));
  addTask(task);
  return task;
}

std::shared_ptr<URLSessionTask> CurlURLSession::downloadTask(URLRequest request, DownloadOptions options,
                                                             DownloadCompletion completion) {
  auto task = std::make_shared<CurlURLSessionTask>(nextIdentifier_++, std::move(request), weak_from_this(),
                                                   std::move(options), std::move(completion));
  addTask(task);
  return task;
}

void CurlURLSession::addTask(const std::shared_ptr<CurlURLSessionTask>& task) {
  std::lock_guard lock(mutex_);
  tasks_[task->taskIdentifier()] = task;
}

std::vector<std::shared_ptr<URLSessionTask>> CurlURLSession::allTasks() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<URLSessionTask>> all;
  for (const auto& [id, task] : tasks_) all.push_back(task);
  return all;
}

// Later resumes see invalidated_ and end as cancelled; each live task is cancelled outside the
// lock.
void CurlURLSession::invalidateAndCancel() {
  std::vector<std::shared_ptr<CurlURLSessionTask>> live;
  {
    std::lock_guard lock(mutex_);
    invalidated_ = true;
    for (const auto& [id, task] : tasks_) live.push_back(task);
  }
  for (const auto& task : live) cancelTask(task);
}

void CurlURLSession::resumeTask(const std::shared_ptr<CurlURLSessionTask>& task) {
  // Only the call for which markRunning returns true goes on.
  if (!task->markRunning()) return;
  bool invalidated;
  {
    std::lock_guard lock(mutex_);
    invalidated = invalidated_;
  }
  if (invalidated) {
    completeTask(task, std::nullopt, URLError::make(URLError::Cancelled, "The session was invalidated"));
    return;
  }
  if (configuration_.protocolClasses.empty()) {
    // Nothing to offer the request to: straight to the network, without a turn on the queue.
    startTransfer(task);
    return;
  }
  // The shared_ptr keeps the session alive until the queued offer runs.
  delegateQueue_->async([self = shared_from_this(), task] { self->offerToProtocols(task); });
}

void CurlURLSession::offerToProtocols(const std::shared_ptr<CurlURLSessionTask>& task) {
  // The task may have been cancelled while the offer waited on the queue.
  if (task->isFinished()) return;
  // Protocols see the request as the network would: with the configuration's headers added.
  URLRequest request = task->originalRequest();
  // try_emplace keeps the request's own value for any header the configuration also sets.
  for (const auto& [name, value] : configuration_.additionalHeaders) request.headers.try_emplace(name, value);
  // Classes are asked in order; null entries are skipped and the first that accepts answers the
  // request.
  for (const auto& protocolClass : configuration_.protocolClasses) {
    if (!protocolClass || !protocolClass->canInitWithRequest(request)) continue;
    auto load = std::make_shared<URLProtocolLoad>(task, weak_from_this());
    {
      std::lock_guard lock(mutex_);
      // Registered before start, so a cancel during start finds the load and stops it.
      protocolLoads_[task->taskIdentifier()] = load;
    }
    load->start(*protocolClass, request);
    return;
  }
  startTransfer(task);
}

void CurlURLSession::startTransfer(const std::shared_ptr<CurlURLSessionTask>& task) {
  post([this, task] {
    if (task->isFinished()) return;
    // The whole-load time starts when the worker picks the task up and is handed to every later
    // hop; e.g. 60 s from now covers all redirects and retries.
    TimePoint resourceDeadline = clock_.now() + seconds(configuration_.timeoutIntervalForResource);
    // The first hop has redirectCount 0 and waits behind earlier requests of its host.
    enqueue(std::make_unique<CurlTransfer>(task, task->originalRequest(), CurlTransfer::Hop{},
                                           resourceDeadline, clock_),
            false);
  });
}

void CurlURLSession::cancelTask(const std::shared_ptr<CurlURLSessionTask>& task) {
  std::shared_ptr<URLProtocolLoad> load;
  {
    std::lock_guard lock(mutex_);
    if (auto it = protocolLoads_.find(task->taskIdentifier()); it != protocolLoads_.end()) {
      // Taking the load out ensures it is stopped once, and completeTask below finds none to
      // release.
      load = std::move(it->second);
      protocolLoads_.erase(it);
    }
  }
  if (load) {
    delegateQueue_->async([load] {
      load->stop();
      load->release();
    });
  }
  completeTask(task, std::nullopt, URLError::make(URLError::Cancelled, "cancelled"));
  // The task is already finished; this frees its connection slot and drops any hop still waiting.
  post([this, id = task->taskIdentifier()] { dropTransfersOf(id); });
}

void CurlURLSession::resumeReceiving(const std::shared_ptr<CurlURLSessionTask>& task) {
  post([this, id = task->taskIdentifier()] {
    // Every active transfer of the task is resumed, matched by identifier.
    for (const auto& [easy, transfer] : active_) {
      if (transfer->task()->taskIdentifier() == id) transfer->resumeReceiving();
    }
  });
}

void CurlURLSession::completeTask(const std::shared_ptr<CurlURLSessionTask>& task,
                                  std::optional<HTTPURLResponse> response, std::optional<URLError> error) {
  // A second ending, such as a cancel racing a finished load, returns here and changes nothing.
  if (!task->finish(std::move(response), std::move(error))) return;
  std::shared_ptr<URLProtocolLoad> load;
  {
    std::lock_guard lock(mutex_);
    tasks_.erase(task->taskIdentifier());
    if (auto it = protocolLoads_.find(task->taskIdentifier()); it != protocolLoads_.end()) {
      load = std::move(it->second);
      protocolLoads_.erase(it);
    }
  }
  task->queueDelivery(*delegateQueue_, [load] {
    if (load) load->release();
  });
}

void CurlURLSession::post(std::function<void()> command) {
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(command));
  }
  // The wakeup ends the worker's poll so the command runs on its next turn.
  curl_multi_wakeup(multi_);
}

// A request's own timeoutInterval wins over the session's.
Duration CurlURLSession::requestTimeout(const URLRequest& request) const {
  return seconds(request.timeoutInterval.value_or(configuration_.timeoutIntervalForRequest));
}

// checkURL sets the host key the queue is chosen by. Redirects and retries pass first so they go
// ahead of other requests for that host.
void CurlURLSession::enqueue(std::unique_ptr<CurlTransfer> transfer, bool first) {
  if (auto error = transfer->checkURL()) {
    completeTask(transfer->task(), std::nullopt, std::move(error));
    return;
  }
  auto& queue = waiting_[transfer->hostKey()];
  if (first) {
    queue.push_front(std::move(transfer));
  } else {
    queue.push_back(std::move(transfer));
  }
}

void CurlURLSession::startQueuedTransfers() {
  int limit = configuration_.maxConnectionsPerHost;
  for (auto host = waiting_.begin(); host != waiting_.end();) {
    auto& queue = host->second;
    int& active = activePerHost_[host->first];
    // A limit of zero or less lets every queued transfer start; e.g. limit 2 with one active
    // starts one more.
    while (!queue.empty() && (limit <= 0 || active < limit)) {
      std::unique_ptr<CurlTransfer> transfer = std::move(queue.front());
      queue.pop_front();
      // Cancelled tasks are dropped without taking a slot.
      if (transfer->task()->isFinished()) continue;
      CookieStore* cookies = cookies_ ? cookies_.get() : &CookieStore::shared();
      // Prepared only now, so the request carries cookies stored by earlier hops' responses.
      if (auto error = transfer->prepare(configuration_, cookies, share_)) {
        completeTask(transfer->task(), std::nullopt, std::move(error));
        continue;
      }
      ++active;
      // The no-progress time starts here, so time spent queued never counts against it.
      transfer->touch();
      CURL* easy = transfer->easy();
      active_[easy] = std::move(transfer);
      curl_multi_add_handle(multi_, easy);
    }
    // Counters and queues are erased once empty, keeping both maps to hosts in use.
    if (active == 0) activePerHost_.erase(host->first);
    host = queue.empty() ? waiting_.erase(host) : std::next(host);
  }
}

std::unique_ptr<CurlTransfer> CurlURLSession::removeTransfer(CURL* easy) {
  auto it = active_.find(easy);
  // Null when the easy handle is no longer active, e.g. removed by a time-out.
  if (it == active_.end()) return nullptr;
  curl_multi_remove_handle(multi_, easy);
  std::unique_ptr<CurlTransfer> transfer = std::move(it->second);
  active_.erase(it);
  if (--activePerHost_[transfer->hostKey()] <= 0) activePerHost_.erase(transfer->hostKey());
  return transfer;
}

void CurlURLSession::dropTransfersOf(uint64_t taskIdentifier) {
  // Handles are collected first, since removeTransfer erases from active_ and would break the
  // loop's iterator.
  std::vector<CURL*> doomed;
  for (const auto& [easy, transfer] : active_) {
    if (transfer->task()->taskIdentifier() == taskIdentifier) doomed.push_back(easy);
  }
  for (CURL* easy : doomed) removeTransfer(easy);
  for (auto& [host, queue] : waiting_) {
    std::erase_if(queue,
                  [&](const auto& transfer) { return transfer->task()->taskIdentifier() == taskIdentifier; });
  }
}

void CurlURLSession::onTransferDone(CURL* easy, CURLcode code) {
  std::unique_ptr<CurlTransfer> transfer = removeTransfer(easy);
  if (!transfer) return;
  std::shared_ptr<CurlURLSessionTask> task = transfer->task();
  // A cancelled or timed-out task has been completed already; the hop is simply dropped.
  if (task->isFinished()) return;
  // A retry is made only while nothing has reached a stream reader; the body gathered so far is
  // thrown away and the same request, hop and whole-load deadline go out again on a fresh
  // connection.
  if (transfer->shouldRetryOnFreshConnection(code) && !task->hasStreamed()) {
    task->discardBody();
    enqueue(std::make_unique<CurlTransfer>(task, transfer->request(), transfer->hop(),
                                           transfer->resourceDeadline(), clock_, true),
            true);
    return;
  }
  CookieStore* cookies = cookies_ ? cookies_.get() : &CookieStore::shared();
  CurlTransfer::Outcome outcome = transfer->finish(code, cookies);
  if (outcome.redirect) {
    if (transfer->hop().redirectCount >= kMaxRedirects) {
      completeTask(task, std::nullopt,
                   URLError::make(URLError::HTTPTooManyRedirects, "too many HTTP redirects"));
      return;
    }
    // The redirect response's body is not part of the result.
    task->discardBody();
    enqueue(std::make_unique<CurlTransfer>(task, std::move(*outcome.redirect), outcome.redirectHop,
                                           transfer->resourceDeadline(), clock_),
            true);
    return;
  }
  // Either a response or an error, as finish reported.
  completeTask(task, std::move(outcome.response), std::move(outcome.error));
}

void CurlURLSession::expireTimedOut() {
  TimePoint now = clock_.now();
  std::vector<CURL*> expired;
  // A hop's deadline is the earlier of its no-progress time and the whole-load time, as
  // CurlTransfer computes it.
  for (const auto& [easy, transfer] : active_) {
    if (now >= transfer->deadline(requestTimeout(transfer->request()))) expired.push_back(easy);
  }
  for (CURL* easy : expired) {
    std::unique_ptr<CurlTransfer> transfer = removeTransfer(easy);
    completeTask(transfer->task(), std::nullopt,
                 transfer->timeOutError(now, requestTimeout(transfer->request())));
  }
  // A request still waiting for a connection can only run out of its whole-load time; that is
  // looked at now and then, not on every turn, as thousands may wait.
  if (now < nextWaitingExpiryCheck_) return;
  // Waiting transfers are checked at most every 100 ms.
  nextWaitingExpiryCheck_ = now + std::chrono::milliseconds(100);
  for (auto& [host, queue] : waiting_) {
    for (auto it = queue.begin(); it != queue.end();) {
      if (now >= (*it)->resourceDeadline()) {
        completeTask((*it)->task(), std::nullopt, (*it)->timeOutError(now, requestTimeout((*it)->request())));
        // erase returns the next element, so the loop goes on without skipping.
        it = queue.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void CurlURLSession::run() {
  // A clock other than the system one is taken as virtual and polled every 5 ms.
  const bool virtualClock = &clock_ != &Clock::system();
  while (!stopping_) {
    std::vector<std::function<void()>> commands;
    {
      std::lock_guard lock(mutex_);
      // Swapping lets commands run without the lock, as they may call completeTask, which takes
      // it.
      commands.swap(commands_);
    }
    for (auto& command : commands) command();

    startQueuedTransfers();
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg == CURLMSG_DONE) onTransferDone(message->easy_handle, message->data.result);
    }
    expireTimedOut();
    size_t started = active_.size();
    // Fills slots freed by hops that finished or expired during this turn.
    startQueuedTransfers();

    long waitMs = virtualClock ? kVirtualClockWaitMs : kIdleWaitMs;
    // A transfer just added has no socket to wait on yet: drive it before sleeping.
    if (active_.size() > started) waitMs = 0;
    long curlTimeout = -1;
    curl_multi_timeout(multi_, &curlTimeout);
    // curl's own timer may be due sooner than the idle wait.
    if (curlTimeout >= 0) waitMs = std::min(waitMs, curlTimeout);
    TimePoint now = clock_.now();
    for (const auto& [easy, transfer] : active_) {
      auto due = std::chrono::duration_cast<std::chrono::milliseconds>(
                     transfer->deadline(requestTimeout(transfer->request())) - now)
                     .count();
      // duration_cast truncates, so 250.4 ms left becomes 250; waiting 251 wakes past the
      // deadline. One already passed gives 0.
      waitMs = std::min<long>(waitMs, std::max<long>(due + 1, 0));
    }
    // Returns on socket activity, the timeout, or curl_multi_wakeup from post or the destructor.
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(waitMs), nullptr);
  }
  // Handles are taken from the multi before their transfers are destroyed with the maps.
  for (auto& [easy, transfer] : active_) curl_multi_remove_handle(multi_, easy);
  active_.clear();
  waiting_.clear();
}

}  // namespace tw
