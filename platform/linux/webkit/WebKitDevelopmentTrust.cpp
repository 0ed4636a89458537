/*
 * Checks TLS servers' certificates against a development CA alone and makes a WebKit network
 * session accept each one that passes, for the host it was checked for. The constructor loads the
 * CA file into a GIO file database and starts one thread per Host, each running a Check that
 * connects and shakes hands trusting that database only; checksRunning_ counts them under mutex_
 * and checked_ wakes the waiter as each ends. applyTo, called after construction, waits until a
 * deadline, cancels and joins the rest, accepts the certificates that passed, then hooks
 * resource-load-started so later https failures are checked on the main thread. alive_ and one
 * weak_ptr per connected handler let those handlers reach the trust only while it exists.
 */
#include "platform/linux/webkit/WebKitDevelopmentTrust.h"

#include <algorithm>

#include "platform/net/NetworkSettings.h"
#include "platform/net/URLParser.h"

namespace tw {

namespace {

constexpr const char* kModule = "DevelopmentTrust";
// Bounds the socket connect of each start-up check; the handshake itself has no time-out of its
// own and is cut short only by the cancellable.
constexpr guint kConnectTimeoutSeconds = 5;

// Deleter for GObjects held in unique_ptr: drops one reference, and tolerates null so a failed GIO
// constructor can be stored as is.
struct ObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

// Takes ownership of error and frees it; a null error gives "unknown".
std::string textOf(GError* error) {
  std::string text = error ? error->message : "unknown";
  if (error) g_error_free(error);
  return text;
}

// A URL's host as a TLS identity: without the brackets of an IPv6 address.
std::string bare(std::string host) {
  // "[::1]" becomes "::1"; the size check leaves "[]" and shorter strings unchanged.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

// Shared by checks_ and its thread, so it lives until both are done with it; the cancellable lets
// applyTo and the destructor interrupt a blocked connect or handshake.
struct WebKitDevelopmentTrust::Check {
  Host host;
  ObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  // Once run: the server's certificate when it passed, or why not.
  ObjectPtr<GTlsCertificate> certificate;
  std::string failure;

  // Connects to the host and shakes hands trusting anchors alone: a handshake that succeeds has
  // checked the chain, the dates and the host name. On the check's own thread.
  void run(GTlsDatabase* anchors) {
    const std::string& target = host.address.empty() ? host.name : host.address;
    ObjectPtr<GSocketClient> client(g_socket_client_new());
    g_socket_client_set_timeout(client.get(), kConnectTimeoutSeconds);
    ObjectPtr<GSocketConnectable> address(
        g_network_address_new(target.c_str(), static_cast<guint16>(host.port)));
    GError* error = nullptr;
    ObjectPtr<GSocketConnection> connection(
        g_socket_client_connect(client.get(), address.get(), cancellable.get(), &error));
    if (!connection) {
      failure = textOf(error);
      return;
    }
    ObjectPtr<GSocketConnectable> identity(
        g_network_address_new(host.name.c_str(), static_cast<guint16>(host.port)));
    ObjectPtr<GIOStream> tls(
        g_tls_client_connection_new(G_IO_STREAM(connection.get()), identity.get(), &error));
    if (!tls) {
      failure = textOf(error);
      return;
    }
    // Only the development CA is consulted, so a handshake fails for a server whose chain does not
    // end there, even one the system trusts.
    g_tls_connection_set_database(G_TLS_CONNECTION(tls.get()), anchors);
    if (!g_tls_connection_handshake(G_TLS_CONNECTION(tls.get()), cancellable.get(), &error)) {
      failure = textOf(error);
      return;
    }
    // The peer certificate is borrowed from the connection, so a reference is taken to keep it
    // after tls is released.
    certificate.reset(
        G_TLS_CERTIFICATE(g_object_ref(g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(tls.get())))));
    g_io_stream_close(tls.get(), nullptr, nullptr);
  }
};

WebKitDevelopmentTrust::WebKitDevelopmentTrust(const std::filesystem::path& caFile, std::vector<Host> hosts,
                                               ContainerLogHandler log)
    : caFile_(std::filesystem::absolute(caFile).string()), log_(std::move(log)) {
  GError* error = nullptr;
  // GIO takes the anchors' file by its absolute name only.
  anchors_ = g_tls_file_database_new(caFile_.c_str(), &error);
  // With no anchors no thread starts and checksRunning_ stays 0, so applyTo neither waits nor
  // hooks resource loads.
  if (!anchors_) {
    log_({ContainerLogMessage::Level::Warning, kModule,
          "the development CA file " + caFile_ + " cannot be read (" + textOf(error) +
              "): the page's requests trust the system's CAs only"});
    return;
  }
  {
    MutexLock lock(mutex_);
    // Set before any thread starts, so no early finisher can bring the count to 0 while others are
    // still to run.
    checksRunning_ = hosts.size();
  }
  for (Host& host : hosts) {
    auto check = std::make_shared<Check>();
    check->host = std::move(host);
    checks_.push_back(check);
    // The thread reads anchors_ through this; the destructor joins every thread before it unrefs
    // anchors_.
    threads_.emplace_back([this, check] {
      check->run(anchors_);
      MutexLock lock(mutex_);
      --checksRunning_;
      checked_.notify_all();
    });
  }
}

WebKitDevelopmentTrust::~WebKitDevelopmentTrust() {
  // Cancelling first makes blocked connects and handshakes return, so the joins do not wait out
  // the time-out.
  for (const auto& check : checks_) g_cancellable_cancel(check->cancellable.get());
  for (std::thread& thread : threads_) thread.join();
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  // Handlers on resources still loading see that the trust is gone.
  alive_.reset();
  if (anchors_) g_object_unref(anchors_);
}

std::vector<WebKitDevelopmentTrust::Host> WebKitDevelopmentTrust::developmentHosts(
    const std::string& defaultHostname) {
  std::vector<Host> hosts;
  for (const NetworkSettings::ResolvedHost& mapped : NetworkSettings::resolvedHosts()) {
    hosts.push_back({mapped.host, mapped.port, mapped.address});
  }
  // Parsed as a URL so "dev.local:8443" yields host "dev.local" and port 8443; without a port,
  // 443. A host:port TIDEWELL_RESOLVE already maps is not added again, and keeps its mapped
  // address.
  const std::optional<URLComponents> server = URLParser::parse("https://" + defaultHostname);
  if (!defaultHostname.empty() && server && !server->host.empty()) {
    const int port = server->port.value_or(443);
    const bool listed = std::any_of(hosts.begin(), hosts.end(), [&](const Host& host) {
      return host.name == server->host && host.port == port;
    });
    if (!listed) hosts.push_back({server->host, port, ""});
  }
  return hosts;
}

void WebKitDevelopmentTrust::applyTo(WebKitView& view, std::chrono::milliseconds limit) {
  view_ = view.webKitWebView();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  {
    MutexLock lock(mutex_);
    // Loops because a wake-up comes after each check ends (and may be spurious); each wait is for
    // the time left to the deadline.
    while (checksRunning_ > 0 && std::chrono::steady_clock::now() < deadline) {
      lock.waitFor(checked_, deadline - std::chrono::steady_clock::now());
    }
  }
  // Checks still running at the deadline are cancelled and joined; they end without a certificate
  // and are logged below as not verified.
  for (const auto& check : checks_) g_cancellable_cancel(check->cancellable.get());
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();

  WebKitNetworkSession* session = webkit_web_view_get_network_session(view_);
  for (const auto& check : checks_) {
    const std::string where = check->host.name + ":" + std::to_string(check->host.port);
    if (check->certificate) {
      accept(session, check->certificate.get(), check->host.name, where);
    } else {
      log_({ContainerLogMessage::Level::Info, kModule,
            "the page's requests to " + where + " trust the system's CAs only: the development CA (" +
                caFile_ + ") did not verify its certificate: " + check->failure});
    }
  }
  // Cleared so the destructor has no checks left to cancel.
  checks_.clear();
  if (anchors_) {
    g_signal_connect(view_, "resource-load-started",
                     G_CALLBACK(&WebKitDevelopmentTrust::onResourceLoadStarted), this);
  }
}

void WebKitDevelopmentTrust::accept(WebKitNetworkSession* session, GTlsCertificate* certificate,
                                    const std::string& host, const std::string& where) {
  webkit_network_session_allow_tls_certificate_for_host(session, certificate, host.c_str());
  log_({ContainerLogMessage::Level::Info, kModule,
        "the page's requests to " + where + " accept its certificate, which the development CA (" + caFile_ +
            ") signed"});
}

void WebKitDevelopmentTrust::onResourceLoadStarted(WebKitWebView*, WebKitWebResource* resource,
                                                   WebKitURIRequest* request, gpointer self) {
  const char* uri = webkit_uri_request_get_uri(request);
  // Case-insensitive prefix test on the first six characters.
  if (!uri || g_ascii_strncasecmp(uri, "https:", 6) != 0) return;  // only https fails on a certificate
  auto* trust = static_cast<WebKitDevelopmentTrust*>(self);
  // Each https resource gets its own heap weak_ptr, deleted by the destroy notify when the handler
  // is disconnected.
  g_signal_connect_data(
      resource, "failed-with-tls-errors", G_CALLBACK(&WebKitDevelopmentTrust::onResourceFailedWithTlsErrors),
      new std::weak_ptr<WebKitDevelopmentTrust*>(trust->alive_),
      +[](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<WebKitDevelopmentTrust*>*>(data); },
      GConnectFlags(0));
}

void WebKitDevelopmentTrust::onResourceFailedWithTlsErrors(WebKitWebResource* resource,
                                                           GTlsCertificate* certificate, GTlsCertificateFlags,
                                                           gpointer data) {
  // Empty once the destructor has reset alive_.
  std::shared_ptr<WebKitDevelopmentTrust*> alive =
      static_cast<std::weak_ptr<WebKitDevelopmentTrust*>*>(data)->lock();
  const char* uri = webkit_web_resource_get_uri(resource);
  const std::optional<URLComponents> url = uri ? URLParser::parse(uri) : std::nullopt;
  if (!alive || !url || url->host.empty() || !certificate) return;
  WebKitDevelopmentTrust& trust = **alive;
  const int port = url->port.value_or(443);
  const std::string where = url->host + ":" + std::to_string(port);
  ObjectPtr<GSocketConnectable> identity(
      g_network_address_new(bare(url->host).c_str(), static_cast<guint16>(port)));
  GError* error = nullptr;
  const GTlsCertificateFlags problems =
      g_tls_database_verify_chain(trust.anchors_, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                  identity.get(), nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
  // Passes only with no error and no problem flag: chain to the development CA, dates and
  // identity.
  const bool signedByUs = !error && problems == 0;
  if (error) g_error_free(error);
  if (signedByUs) {
    // Also a certificate the server changed since the start-up check.
    trust.accept(webkit_web_view_get_network_session(trust.view_), certificate, url->host, where);
  }
  // insert returns false for a host:port already reported, so each is logged once, while accept
  // above runs on every failure signed by the CA.
  if (!trust.reported_.insert(where).second) return;
  trust.log_({ContainerLogMessage::Level::Warning, kModule,
              signedByUs ? "a page request to " + where +
                               " failed on its certificate before the shell had checked it; map the host in "
                               "TIDEWELL_RESOLVE to have it checked before the first page loads"
                         : "a page request to " + where +
                               " failed on a certificate the development CA did not sign"});
}

}  // namespace tw
