#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::test {

// An application server that has turned hostile, for end-to-end tests: HTTPS on loopback with a
// certificate of the development CA (so a shell that trusts the real server trusts it too), serving
// a published site folder as a static host does ("<site>/<app>/manifest.json", ...; queries
// ignored), but holding no signing key and answering as its rules say: other bytes or a status for
// some requests (the manifest the updater reads, a file asked for without its content hash), or
// another site folder altogether (an older one). It records every request, and keeps a second port
// where connections are taken and never answered, not even with a TLS handshake: a page's
// subresource there never finishes. Any thread.
class HostileServer {
 public:
  struct Options {
    // The development CA's folder (DevCertificateAuthority): ca.pem and the server certificate.
    std::filesystem::path caFolder;
    // Names the certificate covers beside "localhost" and "127.0.0.1".
    std::vector<std::string> hostNames;
    // The folder served at "/".
    std::filesystem::path site;
  };

  struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "text/plain; charset=utf-8";
  };
  // What the server answers to a request instead of the site's file; absent: no opinion.
  using Rule = std::function<std::optional<Answer>(const std::string& path, const std::string& query)>;

  struct Request {
    std::string path;   // decoded, e.g. "/MyApp/js/app.js"
    std::string query;  // raw, without "?"
  };

  // Starts serving on a free port. Throws std::runtime_error when it cannot.
  explicit HostileServer(Options options);
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  int port() const;
  // A port on 127.0.0.1 that takes connections and never says a word.
  int silentPort() const;
  const std::filesystem::path& caFile() const;

  // Serves another site folder from now on.
  void serveSite(std::filesystem::path site);
  // Rules are asked in the order added; the first answer wins.
  void addRule(Rule rule);
  void clearRules();

  std::vector<Request> requests() const;
  // The requests for exactly path.
  std::vector<Request> requestsFor(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::test
