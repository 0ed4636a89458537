#pragma once

#include <webkit/webkit.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mutex.h"
#include "platform/container/ContainerLogMessage.h"
#include "platform/linux/webkit/WebKitView.h"

namespace tw {

// The development CA (TIDEWELL_CA_FILE) for the page's own requests. The shell's requests (curl)
// trust it beside the system's store; WebKit's network process verifies against the system's
// store alone and offers no way to add an anchor to it, only to accept one certificate for one
// host (webkit_network_session_allow_tls_certificate_for_host, which then passes whatever else
// is wrong with it). So the shell checks servers' certificates itself, against the development CA
// alone (the chain up to it, the dates and the host name, with GIO's TLS, the stack WebKit's
// network process verifies with), and accepts in the view's network session exactly the
// certificates that pass, each for the host it was checked for:
//   - the development hosts, before the first page loads: every host:port TIDEWELL_RESOLVE maps
//     (connected to at the address it maps them to) and the app's server (DefaultHostname);
//   - later, any certificate a page request failed on: the next request to that host passes.
// Verification stays on: a certificate the development CA did not sign, or one for another host,
// is never accepted. Main thread, but for the start-up checks' own threads.
class WebKitDevelopmentTrust {
 public:
  struct Host {
    std::string name;
    int port = 443;
    std::string address;  // where to connect; empty: name, resolved as usual
  };

  // Starts checking the hosts' certificates against the CA file at once, each on a thread of its
  // own. Log lines go to log (main thread).
  WebKitDevelopmentTrust(const std::filesystem::path& caFile, std::vector<Host> hosts,
                         ContainerLogHandler log);
  ~WebKitDevelopmentTrust();
  WebKitDevelopmentTrust(const WebKitDevelopmentTrust&) = delete;
  WebKitDevelopmentTrust& operator=(const WebKitDevelopmentTrust&) = delete;

  // The hosts to check at start: those TIDEWELL_RESOLVE maps, and defaultHostname ("host[:port]").
  static std::vector<Host> developmentHosts(const std::string& defaultHostname);

  // Waits for the start-up checks (those not done after limit are given up), accepts the
  // certificates that passed in view's network session, and from now on accepts there the
  // certificates the development CA signed that the view's requests fail on.
  void applyTo(WebKitView& view, std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  struct Check;

  void accept(WebKitNetworkSession* session, GTlsCertificate* certificate, const std::string& host,
              const std::string& what);
  static void onResourceLoadStarted(WebKitWebView* view, WebKitWebResource* resource,
                                    WebKitURIRequest* request, gpointer self);
  static void onResourceFailedWithTlsErrors(WebKitWebResource* resource, GTlsCertificate* certificate,
                                            GTlsCertificateFlags errors, gpointer self);

  std::string caFile_;
  GTlsDatabase* anchors_ = nullptr;  // the development CA alone; null when the file cannot be read
  ContainerLogHandler log_;
  std::vector<std::shared_ptr<Check>> checks_;
  std::vector<std::thread> threads_;
  Mutex mutex_;
  size_t checksRunning_ TW_GUARDED_BY(mutex_) = 0;
  std::condition_variable checked_;
  WebKitWebView* view_ = nullptr;
  // Hosts told about already, so a page retrying does not fill the log.
  std::set<std::string> reported_;
  // What handlers on resources still loading find the trust through; reset when it goes.
  std::shared_ptr<WebKitDevelopmentTrust*> alive_ = std::make_shared<WebKitDevelopmentTrust*>(this);
};

}  // namespace tw
