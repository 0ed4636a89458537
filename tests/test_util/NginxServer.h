#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tw::test {

// nginx serving a folder of static files on loopback, as an unprivileged child process whose
// configuration, pid file, logs and temp folders all live in a folder of its own: plain HTTP on
// one port, HTTPS with the given certificate on another. One worker process, keep-alive
// connections, an access log only when asked for.
class NginxServer {
 public:
  struct Options {
    std::filesystem::path root;             // the folder served at "/"
    std::filesystem::path workFolder;       // configuration, pid, logs, temp files
    std::filesystem::path certificateFile;  // PEM, for HTTPS
    std::filesystem::path keyFile;
    // Every answered request logged in workFolder/access.log (see requests()).
    bool accessLog = false;
    // Each answer sent at most this fast (bytes per second); 0: as fast as it goes.
    size_t limitRateBytesPerSecond = 0;
  };

  // One line of the access log.
  struct Request {
    std::string method;
    std::string uri;  // path and query, as asked
    int status = 0;
    uint64_t bodyBytes = 0;
  };

  // Starts nginx and returns once both ports accept connections. Throws std::runtime_error when
  // there is no nginx or it does not come up (its error log is in the message).
  explicit NginxServer(Options options);
  // Stops nginx (fast shutdown) and waits for it.
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  int httpPort() const { return httpPort_; }
  int httpsPort() const { return httpsPort_; }
  // The program that was started, e.g. "/usr/sbin/nginx".
  const std::filesystem::path& program() const { return program_; }
  // The requests answered so far, in order (with Options::accessLog; empty without).
  std::vector<Request> requests() const;

 private:
  void writeConfiguration() const;
  std::string errorLog() const;

  Options options_;
  std::filesystem::path program_;
  int httpPort_ = 0;
  int httpsPort_ = 0;
  pid_t pid_ = -1;
};

// A port on 127.0.0.1 that nothing listened on a moment ago.
int freeLoopbackPort();
// True when something accepts connections on 127.0.0.1:port.
bool loopbackPortAccepts(int port);

}  // namespace tw::test
