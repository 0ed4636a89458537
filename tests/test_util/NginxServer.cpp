/*
 * Runs a real nginx for tests on two free loopback ports, plain HTTP and TLS, both serving
 * options.root. The constructor picks the ports, writes a configuration that keeps every file
 * inside workFolder, starts nginx with posix_spawn and polls until both ports accept; the
 * destructor stops it. requests() and errorLog() read back the logs that configuration names.
 */
#include "tests/test_util/NginxServer.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

// posix_spawn is given the test process's own environment.
extern char** environ;

namespace tw::test {

namespace fs = std::filesystem;

namespace {

// nginx lives in an sbin folder, which an unprivileged user's PATH often lacks.
fs::path findNginx() {
  // PATH is searched first, in order, skipping empty entries; the sbin folders are tried last, and
  // the first executable match wins.
  std::vector<fs::path> folders;
  if (const char* path = std::getenv("PATH")) {
    std::stringstream list(path);
    for (std::string folder; std::getline(list, folder, ':');) {
      if (!folder.empty()) folders.emplace_back(folder);
    }
  }
  folders.emplace_back("/usr/sbin");
  folders.emplace_back("/sbin");
  for (const auto& folder : folders) {
    const fs::path candidate = folder / "nginx";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error("nginx was not found (scripts/install-deps installs nginx-light)");
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

// Binding to port 0 makes the kernel choose; the socket is closed before the number is returned,
// so nginx can bind it.
int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  if (!bound) throw std::runtime_error("no free port on 127.0.0.1");
  return ntohs(address.sin_port);
}

// A successful connect means something is listening; the connection is closed at once.
bool loopbackPortAccepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(port);
  const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return accepted;
}

NginxServer::NginxServer(Options options) : options_(std::move(options)), program_(findNginx()) {
  httpPort_ = freeLoopbackPort();
  httpsPort_ = freeLoopbackPort();
  // The temp folder must exist before nginx starts, since the configuration points all its
  // temporary paths there.
  fs::create_directories(options_.workFolder / "temp");
  writeConfiguration();

  // The -p prefix ends in a slash because nginx prepends it to relative paths; -e sends startup
  // errors to the same error.log the configuration names, which errorLog() reads.
  const std::string prefix = options_.workFolder.string() + "/";
  const std::string configuration = (options_.workFolder / "nginx.conf").string();
  const std::string log = (options_.workFolder / "error.log").string();
  std::vector<std::string> arguments = {program_.string(), "-p", prefix, "-c", configuration, "-e", log};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, program_.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + program_.string());
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 20 ms for up to 10 s; nginx exiting early ends the wait with its error log, and a
  // timeout kills and reaps it.
  while (!(loopbackPortAccepts(httpPort_) && loopbackPortAccepts(httpsPort_))) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // pid_ of -1 marks that no child is left to stop.
      pid_ = -1;
      throw std::runtime_error("nginx exited at start: " + errorLog());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      throw std::runtime_error("nginx did not listen within 10 s: " + errorLog());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

NginxServer::~NginxServer() {
  // SIGTERM, then a blocking wait to reap nginx.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

void NginxServer::writeConfiguration() const {
  const fs::path& work = options_.workFolder;
  std::ofstream out(work / "nginx.conf");
  // Every path nginx would otherwise take from its build (under /var, not ours to write) is set.
  // Started by root, nginx would hand its workers to another user, who cannot read our folders.
  const passwd* user = ::getpwuid(::geteuid());
  const group* userGroup = ::getgrgid(::getegid());
  // The user line is written only when running as root and both names resolve; otherwise nginx
  // keeps the current user.
  if (::geteuid() == 0 && user && userGroup)
    out << "user " << user->pw_name << " " << userGroup->gr_name << ";\n";
  // With daemon off nginx stays in the foreground, so pid_ is the master process the destructor
  // signals. The log format writes four space-separated fields that requests() reads back.
  out << "daemon off;\n"
      << "worker_processes 1;\n"
      << "pid " << (work / "nginx.pid").string() << ";\n"
      << "error_log " << (work / "error.log").string() << " warn;\n"
      << "events { worker_connections 256; }\n"
      << "http {\n"
      << "  log_format tidewell '$request_method $request_uri $status $body_bytes_sent';\n"
      << "  access_log "
      << (options_.accessLog ? (work / "access.log").string() + " tidewell" : std::string("off")) << ";\n"
      << "  client_body_temp_path " << (work / "temp" / "body").string() << ";\n"
      << "  proxy_temp_path " << (work / "temp" / "proxy").string() << ";\n"
      << "  fastcgi_temp_path " << (work / "temp" / "fastcgi").string() << ";\n"
      << "  uwsgi_temp_path " << (work / "temp" / "uwsgi").string() << ";\n"
      << "  scgi_temp_path " << (work / "temp" / "scgi").string() << ";\n"
      << "  types { text/html html; text/css css; application/javascript js; application/json json;"
      << " image/png png; image/svg+xml svg; image/jpeg jpg jpeg; text/plain txt; font/woff2 woff2;"
      << " font/woff woff; font/ttf ttf; }\n"
      << "  default_type application/octet-stream;\n"
      << "  sendfile on;\n"
      << "  keepalive_requests 1000000;\n"
      << "  keepalive_timeout 120s;\n"
      << "  limit_rate " << options_.limitRateBytesPerSecond << ";\n"
      << "  server {\n"
      << "    listen 127.0.0.1:" << httpPort_ << ";\n"
      << "    root " << options_.root.string() << ";\n"
      << "  }\n"
      << "  server {\n"
      << "    listen 127.0.0.1:" << httpsPort_ << " ssl;\n"
      << "    ssl_certificate " << options_.certificateFile.string() << ";\n"
      << "    ssl_certificate_key " << options_.keyFile.string() << ";\n"
      << "    root " << options_.root.string() << ";\n"
      << "  }\n"
      << "}\n";
}

// Each access.log line gives method, URI, status and body bytes; lines that do not parse as those
// four fields are skipped, and with access logging off the file is absent and the list empty.
std::vector<NginxServer::Request> NginxServer::requests() const {
  std::vector<Request> requests;
  std::ifstream in(options_.workFolder / "access.log");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Request request;
    if (fields >> request.method >> request.uri >> request.status >> request.bodyBytes)
      requests.push_back(std::move(request));
  }
  return requests;
}

std::string NginxServer::errorLog() const {
  // A missing log file yields an empty string.
  std::ifstream in(options_.workFolder / "error.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tw::test
