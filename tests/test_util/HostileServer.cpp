/*
 * Runs the hostile HTTPS server on its own thread. Every GET reaches Impl::answer, which logs the
 * request, asks the test's rules in order and otherwise reads the file from the current site
 * folder. Rules, site and the request log share one mutex, so a test can change them while
 * requests arrive. A SilentListener beside it accepts connections on another port and never
 * answers them.
 */
#include "tests/test_util/HostileServer.h"

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "apps/devserver/DevCertificateAuthority.h"
#include "apps/devserver/DevWebAppCatalog.h"

namespace tw::test {

namespace fs = std::filesystem;

namespace {

// A listening socket on 127.0.0.1 that accepts connections and keeps them open, silent, until it
// is destroyed.
class SilentListener {
 public:
  // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back; any
  // failed step closes the socket and throws.
  SilentListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (listener_ >= 0) ::close(listener_);
      throw std::runtime_error("hostile server: cannot listen on a silent port");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (!stopping_) {
        pollfd readable{listener_, POLLIN, 0};
        // The 100 ms poll timeout lets the loop notice stopping_ within about that long even when
        // nobody connects.
        if (::poll(&readable, 1, 100) <= 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // Accepted sockets are only stored, never read or written, so a client's TLS handshake
        // gets no reply.
        if (connection >= 0) connections_.push_back(connection);
      }
    });
  }
  ~SilentListener() {
    stopping_ = true;
    // Joining first means the accepting thread no longer touches connections_ while it is walked.
    thread_.join();
    for (int connection : connections_) ::close(connection);
    ::close(listener_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<int> connections_;  // the accepting thread's
  std::thread thread_;
};

std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

// Members are built in declaration order: authority must come before server, whose certificate and
// key files it supplies.
struct HostileServer::Impl {
  Options options;
  DevCertificateAuthority authority;
  httplib::SSLServer server;
  int port = 0;
  std::thread thread;
  SilentListener silent;
  mutable std::mutex mutex;
  fs::path site;
  std::vector<Rule> rules;
  std::vector<Request> requests;

  explicit Impl(Options given)
      : options(std::move(given)),
        authority(options.caFolder, options.hostNames),
        server(authority.serverCertificateFile().c_str(), authority.serverKeyFile().c_str()),
        site(options.site) {}

  Answer answer(const std::string& path, const std::string& query) {
    std::vector<Rule> asked;
    fs::path root;
    {
      // Rules and site are copied under the lock and used after it is released, so a rule may
      // itself call addRule() or requests() without deadlocking on the mutex.
      std::lock_guard lock(mutex);
      requests.push_back({path, query});
      asked = rules;
      root = site;
    }
    for (const auto& rule : asked) {
      if (auto answer = rule(path, query)) return *answer;
    }
    // A path climbing out of the site folder, such as "/a/../../b" normalizing to "../b", and the
    // bare "/" both get 404.
    const fs::path relative = fs::path(path).relative_path().lexically_normal();
    if (relative.empty() || *relative.begin() == "..") return {404, "not found"};
    auto content = readFile(root / relative);
    // A path naming a folder, or a file that cannot be read, gets 404 as well.
    if (!content || !fs::is_regular_file(root / relative)) return {404, "not found"};
    return {200, std::move(*content), devMimeTypeForPath(path)};
  }
};

HostileServer::HostileServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  Impl& impl = *impl_;
  if (!impl.server.is_valid()) throw std::runtime_error("hostile server: cannot set up TLS");
  // The ".*" pattern routes every GET here; the query is cut from the raw target because
  // request.path holds only the decoded path.
  impl.server.Get(".*", [&impl](const httplib::Request& request, httplib::Response& response) {
    const size_t mark = request.target.find('?');
    const Answer answer = impl.answer(
        request.path, mark == std::string::npos ? std::string() : request.target.substr(mark + 1));
    response.status = answer.status;
    response.set_content(answer.body, answer.contentType);
  });
  impl.server.set_tcp_nodelay(true);
  impl.port = impl.server.bind_to_any_port("127.0.0.1");
  if (impl.port <= 0) throw std::runtime_error("hostile server: cannot listen");
  // The constructor spins until the server reports running, so port() already accepts connections
  // when it returns.
  impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
  while (!impl.server.is_running()) std::this_thread::yield();
}

HostileServer::~HostileServer() {
  impl_->server.stop();
  impl_->thread.join();
}

int HostileServer::port() const { return impl_->port; }

int HostileServer::silentPort() const { return impl_->silent.port(); }

const fs::path& HostileServer::caFile() const { return impl_->authority.caFile(); }

void HostileServer::serveSite(fs::path site) {
  std::lock_guard lock(impl_->mutex);
  impl_->site = std::move(site);
}

void HostileServer::addRule(Rule rule) {
  std::lock_guard lock(impl_->mutex);
  impl_->rules.push_back(std::move(rule));
}

void HostileServer::clearRules() {
  std::lock_guard lock(impl_->mutex);
  impl_->rules.clear();
}

std::vector<HostileServer::Request> HostileServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

// Filters a snapshot of the log by exact path; the query plays no part in the match.
std::vector<HostileServer::Request> HostileServer::requestsFor(const std::string& path) const {
  std::vector<Request> found;
  for (auto& request : requests()) {
    if (request.path == path) found.push_back(std::move(request));
  }
  return found;
}

}  // namespace tw::test
