#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/devserver/DevFaultTable.h"
#include "apps/devserver/DevRequestLog.h"
#include "apps/devserver/DevWebAppCatalog.h"

namespace tw {

struct DevServerOptions {
  // Where the CA and server certificate are kept (created on first use, reused after).
  std::filesystem::path root;
  // Names the certificate covers beside "localhost" and "127.0.0.1"; clients map them to the
  // loopback address themselves (see resolveList()).
  std::vector<std::string> hostNames;
  std::string bindAddress = "127.0.0.1";
  int port = 0;  // 0: any free port
  // Every request appended as a JSON line; empty: memory only.
  std::filesystem::path requestLogFile;
  // The key "moduleservices/clientsettingsinfo" hands out and "v1/logs" accepts; empty: random.
  std::string loggerApiKey;
  // One line per answered request ("GET /App/a.js?h 200"), for people running the server.
  std::function<void(const std::string& line)> accessLog;
};

// The development application server: HTTPS on loopback with its own CA. It publishes folders
// as versions of web apps (content hashes, version tokens, "manifest.json"), serves them with
// their MIME types, implements the log, ping, client-settings and OTLP log endpoints under any
// application path (and "/v1/logs" at the root as a plain collector that asks for no key),
// records every request (gzip request bodies as they decode), and misbehaves on demand
// (DevFaultTable).
//
// Tests run it in-process; `tidewell-devserver` runs it for people. Thread-safe.
class DevServer {
 public:
  explicit DevServer(DevServerOptions options);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Binds and starts serving on a thread of its own. Throws std::runtime_error on failure.
  void start();
  // Ends delays early, stops accepting and waits for the serving thread.
  void stop();

  int port() const;
  const std::filesystem::path& caFile() const;
  // "https://host:port".
  std::string origin(const std::string& host = "localhost") const;
  // Every certificate name mapped to 127.0.0.1 in curl's "host:port:addr" form, comma separated.
  std::string resolveList() const;

  DevWebAppCatalog& catalog();
  std::shared_ptr<const DevWebAppVersion> publish(const std::string& applicationPath,
                                                  const std::filesystem::path& folder,
                                                  const DevPublishOptions& options = {});

  DevRequestLog& requests();
  DevFaultTable& faults();
  // Ends the delays of every request recorded so far, including one whose delay has not begun.
  void releaseDelayed();

  std::string loggerApiKey() const;
  void setLoggerApiKey(std::string key);

  // Bytes of generated answers (DevFault::generated) the client has taken so far, all requests.
  uint64_t generatedBytesSent() const;

  // Requests being handled at once, and the most seen since the last reset.
  int maxConcurrentRequests() const;
  // TLS connections open at once, and the most seen since the last reset.
  int maxOpenConnections() const;
  void resetConcurrencyCounters();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw
