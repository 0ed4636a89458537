#include "apps/devserver/DevServer.h"

#include <httplib.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "apps/devserver/DevCertificateAuthority.h"

namespace tw {
namespace {

constexpr size_t kServingThreads = 32;

std::string randomKey() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("devserver: no random bytes");
  static const char* digits = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += digits[b >> 4];
    key += digits[b & 15];
  }
  return key;
}

// Tracks the highest value a counter reaches.
struct PeakCounter {
  std::atomic<int> current{0};
  std::atomic<int> peak{0};

  void enter() {
    int now = ++current;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  void leave() { --current; }
  void reset() { peak.store(current.load()); }
};

// httplib runs one connection per task: counting tasks counts open connections.
class CountingTaskQueue final : public httplib::TaskQueue {
 public:
  CountingTaskQueue(size_t threads, PeakCounter& connections) : pool_(threads), connections_(connections) {}

  void enqueue(std::function<void()> fn) override {
    pool_.enqueue([this, fn = std::move(fn)] {
      connections_.enter();
      fn();
      connections_.leave();
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  PeakCounter& connections_;
};

struct Answer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json; charset=utf-8";
};

bool endsWith(const std::string& path, const char* suffix) { return path.ends_with(suffix); }

// Sends the answer's bytes as they are, as a static host without on-the-fly compression does:
// httplib would otherwise brotli-compress every text answer at its slowest setting, and a client's
// download would measure the server's compressor. A sized provider is the form httplib leaves
// alone; it also lets a fault announce one length and send another (truncateAfter: that many
// bytes, then the connection closes; extraBytes: more than announced), or send the body in two
// parts with a pause between them (pauseAfter bytes, then pause(), then the rest).
void sendAsIs(httplib::Response& response, Answer answer, std::optional<size_t> truncateAfter,
              size_t extraBytes, std::optional<size_t> pauseAfter = std::nullopt,
              std::function<void()> pause = nullptr) {
  if (answer.body.empty() && extraBytes == 0) {
    response.set_content(std::string(), answer.contentType);
    return;
  }
  auto body = std::make_shared<std::string>(std::move(answer.body));
  size_t announced = body->size();
  size_t sent = truncateAfter ? std::min(*truncateAfter, announced) : announced;
  bool truncated = truncateAfter.has_value();
  response.set_content_provider(
      announced, answer.contentType,
      [body, sent, extraBytes, truncated, pauseAfter, pause](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset == 0) {
          if (pauseAfter && *pauseAfter < sent && pause) {
            sink.write(body->data(), *pauseAfter);
            pause();
            sink.write(body->data() + *pauseAfter, sent - *pauseAfter);
          } else {
            sink.write(body->data(), sent);
          }
          if (extraBytes > 0) {
            std::string more(extraBytes, 'x');
            sink.write(more.data(), more.size());
          }
        }
        return !truncated;  // false makes httplib close the connection mid-body
      });
}

}  // namespace

struct DevServer::Impl {
  DevServerOptions options;
  DevCertificateAuthority authority;
  DevWebAppCatalog catalog;
  DevRequestLog requests;
  DevFaultTable faults;

  mutable std::mutex mutex;  // apiKey, delays
  std::condition_variable delayEnded;
  uint64_t releaseGeneration = 0;
  bool stopping = false;
  std::string apiKey;

  PeakCounter requestCounter;
  PeakCounter connectionCounter;
  std::atomic<uint64_t> generatedSent{0};

  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  std::atomic<bool> listenEnded{false};
  int port = 0;

  explicit Impl(DevServerOptions o)
      : options(std::move(o)),
        authority(options.root, options.hostNames),
        requests(options.requestLogFile),
        apiKey(options.loggerApiKey.empty() ? randomKey() : options.loggerApiKey) {}

  uint64_t currentReleaseGeneration() const {
    std::lock_guard lock(mutex);
    return releaseGeneration;
  }

  // Waits unless a release came after `generation` was read, so a release that lands between
  // recording a request and starting its delay still ends it.
  void wait(std::chrono::milliseconds delay, uint64_t generation) {
    std::unique_lock lock(mutex);
    delayEnded.wait_for(lock, delay, [&] { return stopping || releaseGeneration != generation; });
  }

  Answer route(const httplib::Request& request, const std::string& query) {
    const std::string& path = request.path;
    const std::string& method = request.method;
    if (endsWith(path, "/moduleservices/log")) {
      if (method != "POST") return {405, "{}"};
      auto body = nlohmann::json::parse(request.body, nullptr, false);
      return body.is_array() ? Answer{200, "{}"} : Answer{400, R"({"error":"expected a JSON array"})"};
    }
    if (endsWith(path, "/moduleservices/ping")) return {200, "{}"};
    if (endsWith(path, "/moduleservices/clientsettingsinfo")) {
      std::lock_guard lock(mutex);
      return {200, nlohmann::json{{"clientSettings", {{"LoggerApiKey", apiKey}}}}.dump()};
    }
    if (path == "/v1/logs") {
      // A plain OTLP collector at the root: it asks for no key.
      if (method != "POST") return {405, "{}"};
      auto body = nlohmann::json::parse(request.body, nullptr, false);
      return body.is_object() ? Answer{200, "{}"} : Answer{400, R"({"error":"expected a JSON object"})"};
    }
    if (endsWith(path, "/v1/logs")) {
      if (method != "POST") return {405, "{}"};
      if (!request.has_header("api-key")) return {401, R"({"error":"missing api-key"})"};
      {
        std::lock_guard lock(mutex);
        if (request.get_header_value("api-key") != apiKey) return {403, R"({"error":"wrong api-key"})"};
      }
      auto body = nlohmann::json::parse(request.body, nullptr, false);
      return body.is_object() ? Answer{200, "{}"} : Answer{400, R"({"error":"expected a JSON object"})"};
    }
    if (method != "GET" && method != "HEAD") return {405, "{}"};
    if (auto resource = catalog.resolve(path, query))
      return {200, std::move(resource->body), resource->mimeType};
    return {404, "Not found", "text/plain; charset=utf-8"};
  }

  void sendGenerated(httplib::Response& response, uint64_t length);

  void handle(const httplib::Request& request, httplib::Response& response) {
    requestCounter.enter();
    struct Leave {
      PeakCounter& counter;
      ~Leave() { counter.leave(); }
    } leave{requestCounter};

    // Read before the request is recorded: a test that saw it recorded may release it at once.
    const uint64_t releaseGenerationAtArrival = currentReleaseGeneration();
    DevRecordedRequest record;
    record.time = std::chrono::system_clock::now();
    record.method = request.method;
    record.path = request.path;
    if (size_t mark = request.target.find('?'); mark != std::string::npos)
      record.query = request.target.substr(mark + 1);
    for (const auto& [name, value] : request.headers) {
      // httplib adds these for its own bookkeeping; they never came over the wire.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
        continue;
      record.headers.emplace_back(name, value);
    }
    record.body = request.body;
    std::string query = record.query;
    requests.record(std::move(record));

    std::optional<DevFault> fault = faults.take(request.path);
    if (fault && fault->delay.count() > 0) wait(fault->delay, releaseGenerationAtArrival);
    if (fault && fault->dropConnection) {
      if (request.ssl) ::shutdown(SSL_get_fd(request.ssl), SHUT_RDWR);
      response.status = 500;
      return;
    }

    Answer answer = route(request, query);
    if (fault) {
      if (fault->status) answer.status = *fault->status;
      if (fault->body) answer.body = *fault->body;
      for (const auto& [name, value] : fault->headers) response.set_header(name, value);
    }
    response.status = answer.status;
    if (fault && fault->generatedLength) {
      response.status = fault->status.value_or(200);
      sendGenerated(response, *fault->generatedLength);
      return;
    }

    size_t extra = fault ? fault->extraBytes : 0;
    std::optional<size_t> truncateAfter = fault ? fault->truncateAfter : std::nullopt;
    std::optional<size_t> pauseAfter = fault ? fault->pauseAfter : std::nullopt;
    // Read before the first part goes out: a release as soon as the client has it still counts.
    const uint64_t generation = currentReleaseGeneration();
    sendAsIs(response, std::move(answer), truncateAfter, extra, pauseAfter,
             [this, generation] { wait(std::chrono::seconds(60), generation); });
  }
};

// Each write waits until the connection takes it: the client's pace sets the server's.
void DevServer::Impl::sendGenerated(httplib::Response& response, uint64_t length) {
  static const std::string piece(64 * 1024, 'x');
  response.set_content_provider(static_cast<size_t>(length), "application/octet-stream",
                                [this](size_t, size_t left, httplib::DataSink& sink) {
                                  const size_t size = std::min(left, piece.size());
                                  if (!sink.write(piece.data(), size)) return false;
                                  generatedSent += size;
                                  return true;
                                });
}

DevServer::DevServer(DevServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

DevServer::~DevServer() { stop(); }

void DevServer::start() {
  Impl& impl = *impl_;
  if (impl.server) return;
  impl.server = std::make_unique<httplib::SSLServer>(impl.authority.serverCertificateFile().c_str(),
                                                     impl.authority.serverKeyFile().c_str());
  if (!impl.server->is_valid()) throw std::runtime_error("devserver: cannot set up TLS");
  auto handler = [&impl](const httplib::Request& request, httplib::Response& response) {
    impl.handle(request, response);
  };
  impl.server->Get(".*", handler);
  impl.server->Post(".*", handler);
  impl.server->Put(".*", handler);
  impl.server->Patch(".*", handler);
  impl.server->Delete(".*", handler);
  impl.server->Options(".*", handler);
  impl.server->set_keep_alive_max_count(1000);
  impl.server->set_keep_alive_timeout(2);
  // httplib writes the head and the body separately: without this, Nagle's algorithm and the
  // peer's delayed ACK stall every response on loopback for tens of milliseconds.
  impl.server->set_tcp_nodelay(true);
  // httplib owns the queue it gets from this factory and deletes it when listening ends.
  impl.server->new_task_queue = [&impl]() -> httplib::TaskQueue* {
    return std::make_unique<CountingTaskQueue>(kServingThreads, impl.connectionCounter).release();
  };
  if (impl.options.accessLog) {
    impl.server->set_logger([&impl](const httplib::Request& request, const httplib::Response& response) {
      impl.options.accessLog(request.method + " " + request.target + " " + std::to_string(response.status));
    });
  }
  if (impl.options.port == 0) {
    impl.port = impl.server->bind_to_any_port(impl.options.bindAddress);
  } else if (impl.server->bind_to_port(impl.options.bindAddress, impl.options.port)) {
    impl.port = impl.options.port;
  } else {
    impl.port = -1;
  }
  if (impl.port <= 0) {
    impl.server.reset();
    throw std::runtime_error("devserver: cannot listen on " + impl.options.bindAddress + ":" +
                             std::to_string(impl.options.port));
  }
  {
    std::lock_guard lock(impl.mutex);
    impl.stopping = false;
  }
  impl.listenEnded = false;
  impl.thread = std::thread([&impl] {
    impl.server->listen_after_bind();
    impl.listenEnded = true;
  });
  // httplib's stop() does nothing until listening has begun: wait for it, so a server stopped
  // right after its start never leaves its thread listening for ever.
  while (!impl.server->is_running() && !impl.listenEnded) {
    std::this_thread::yield();
  }
}

void DevServer::stop() {
  Impl& impl = *impl_;
  if (!impl.server) return;
  {
    std::lock_guard lock(impl.mutex);
    impl.stopping = true;
  }
  impl.delayEnded.notify_all();
  impl.server->stop();
  if (impl.thread.joinable()) impl.thread.join();
  impl.server.reset();
}

int DevServer::port() const { return impl_->port; }

const std::filesystem::path& DevServer::caFile() const { return impl_->authority.caFile(); }

std::string DevServer::origin(const std::string& host) const {
  return "https://" + host + ":" + std::to_string(impl_->port);
}

std::string DevServer::resolveList() const {
  std::string list;
  for (const auto& name : impl_->authority.hostNames()) {
    if (name == "127.0.0.1") continue;
    if (!list.empty()) list += ",";
    list += name + ":" + std::to_string(impl_->port) + ":127.0.0.1";
  }
  return list;
}

DevWebAppCatalog& DevServer::catalog() { return impl_->catalog; }

std::shared_ptr<const DevWebAppVersion> DevServer::publish(const std::string& applicationPath,
                                                           const std::filesystem::path& folder,
                                                           const DevPublishOptions& options) {
  return impl_->catalog.publish(applicationPath, folder, options);
}

DevRequestLog& DevServer::requests() { return impl_->requests; }

DevFaultTable& DevServer::faults() { return impl_->faults; }

void DevServer::releaseDelayed() {
  {
    std::lock_guard lock(impl_->mutex);
    ++impl_->releaseGeneration;
  }
  impl_->delayEnded.notify_all();
}

std::string DevServer::loggerApiKey() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->apiKey;
}

void DevServer::setLoggerApiKey(std::string key) {
  std::lock_guard lock(impl_->mutex);
  impl_->apiKey = std::move(key);
}

uint64_t DevServer::generatedBytesSent() const { return impl_->generatedSent.load(); }

int DevServer::maxConcurrentRequests() const { return impl_->requestCounter.peak.load(); }

int DevServer::maxOpenConnections() const { return impl_->connectionCounter.peak.load(); }

void DevServer::resetConcurrencyCounters() {
  impl_->requestCounter.reset();
  impl_->connectionCounter.reset();
}

}  // namespace tw
