/*
 * Saves the view's downloads by two paths. onDecidePolicy and onDownloadStarted send an address of
 * one of the view's custom schemes to downloadThroughScheme, which fetches it through the scheme's
 * handler and keeps it in schemeDownloads_; any other is WebKit's own download, tracked in
 * followed_ through its signals from follow to forget. A page script posts clicked links' download
 * names into linkNames_, and takeLinkName spends them. Destinations arrive later from
 * destination_.choose, so each completion holds a weak pointer to self_ and does nothing once this
 * object is gone.
 */
#include "platform/linux/webkit/WebKitDownloads.h"

#include <libsoup/soup.h>

#include "platform/Json.h"
#include "platform/RunLoop.h"
#include "platform/container/DownloadFileName.h"
#include "platform/linux/webkit/WebKitView.h"

namespace tw {

namespace {

// The click script and its message handler share this world, so the page's own scripts cannot
// reach the handler.
constexpr const char* kWorld = "tidewell-downloads";
constexpr const char* kNameHandler = "tidewellDownloadName";
// Names of links clicked lately: a download starts right after its click.
constexpr size_t kLinkNamesKept = 8;
// Longer href or name text is dropped, so linkNames_ holds at most 8 entries of 8 KiB per field.
constexpr size_t kMaxLinkText = 8 * 1024;

// Tells the shell the name a clicked link's download attribute asks for.
constexpr const char* kLinkNameScript = R"JS((function () {
  if (location.origin !== __ORIGIN__) { return; }
  document.addEventListener('click', function (event) {
    var link = event.target && event.target.closest ? event.target.closest('a[download]') : null;
    if (!link || !link.download || !link.href) { return; }
    window.webkit.messageHandlers.__HANDLER__.postMessage({href: link.href, name: link.download});
  }, true);
})();)JS";

// Empty when the property is missing or is not a string; the new reference to the property is
// released either way.
std::string stringProperty(JSCValue* value, const char* name) {
  JSCValue* property = jsc_value_object_get_property(value, name);
  std::string text;
  if (property && jsc_value_is_string(property)) {
    char* chars = jsc_value_to_string(property);
    text = chars ? chars : "";
    g_free(chars);
  }
  if (property) g_object_unref(property);
  return text;
}

// The last segment of url's path, percent escapes decoded: the name a file of that address has.
std::string nameFromURL(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return {};
  std::string path = g_uri_get_path(uri);
  g_uri_unref(uri);
  const std::string segment = path.substr(path.rfind('/') + 1);
  char* decoded = g_uri_unescape_string(segment.c_str(), nullptr);
  std::string name = decoded ? decoded : segment;
  g_free(decoded);
  return name;
}

// BLOB:abc gives blob; an address with no colon gives an empty scheme.
std::string schemeOf(const std::string& url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos) return {};
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  return scheme;
}

}  // namespace

WebKitDownloads::WebKitDownloads(WebKitView& view, std::string appOrigin, bool askWhereToSave,
                                 ContainerLogHandler log)
    : view_(view),
      appOrigin_(std::move(appOrigin)),
      destination_(askWhereToSave, view.widget()),
      log_(std::move(log)),
      session_(webkit_web_view_get_network_session(view.webKitWebView())) {
  g_signal_connect(session_, "download-started", G_CALLBACK(&WebKitDownloads::onDownloadStarted), this);
  g_signal_connect(view.webKitWebView(), "decide-policy", G_CALLBACK(&WebKitDownloads::onDecidePolicy), this);
  std::string script = kLinkNameScript;
  script.replace(script.find("__ORIGIN__"), 10, Json(appOrigin_).dump());
  script.replace(script.find("__HANDLER__"), 11, kNameHandler);
  view.addUserScriptForOrigin(script, appOrigin_, kWorld, false, UserScriptFrames::All);
  webkit_user_content_manager_register_script_message_handler(view.userContentManager(), kNameHandler,
                                                              kWorld);
  g_signal_connect(view.userContentManager(),
                   (std::string("script-message-received::") + kNameHandler).c_str(),
                   G_CALLBACK(&WebKitDownloads::onDownloadName), this);
}

// Handlers are disconnected first, so no signal reaches this object while downloads are cancelled.
// A followed download that has not ended is cancelled and its empty reserved file removed; each
// drops the reference follow took. releaseName leaves any file that already holds data.
WebKitDownloads::~WebKitDownloads() {
  g_signal_handlers_disconnect_by_data(session_, this);
  g_signal_handlers_disconnect_by_data(view_.webKitWebView(), this);
  g_signal_handlers_disconnect_by_data(view_.userContentManager(), this);
  webkit_user_content_manager_unregister_script_message_handler(view_.userContentManager(), kNameHandler,
                                                                kWorld);
  for (auto& [download, followed] : followed_) {
    g_signal_handlers_disconnect_by_data(download, this);
    if (!followed->ended) {
      webkit_download_cancel(download);
      releaseName(followed->chosen);
    }
    g_object_unref(download);
  }
  for (auto& [id, state] : schemeDownloads_) {
    state.download->cancel();
    releaseName(state.chosen);
  }
}

// Non-null only for a scheme the view serves itself: the test that routes an address to
// downloadThroughScheme.
std::shared_ptr<URLSchemeHandler> WebKitDownloads::schemeHandlerFor(const std::string& url) const {
  return view_.schemeHandler(schemeOf(url));
}

// Ids start at 1 and rise by one, so they are unique here and key schemeDownloads_.
std::shared_ptr<DownloadReport> WebKitDownloads::newReport(const std::string& url) {
  return std::make_shared<DownloadReport>(nextId_++, url, view_, appOrigin_, log_);
}

// A missing file sets error and is left alone.
void WebKitDownloads::releaseName(const std::optional<DownloadDestination::Chosen>& chosen) {
  if (!chosen || !chosen->reserved) return;
  std::error_code error;
  // Only the empty file made for the name: never one the download or anyone else has filled.
  if (std::filesystem::file_size(chosen->path, error) == 0 && !error)
    std::filesystem::remove(chosen->path, error);
}

// A Content-Disposition of type attachment, in any letter case, decides at once, whatever the
// status; otherwise a 404 of a type the view cannot show is still shown, not saved.
bool WebKitDownloads::isDownload(WebKitResponsePolicyDecision* decision) {
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
    char* disposition = nullptr;
    if (soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) {
      const bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
      g_free(disposition);
      if (attachment) return true;
    }
  }
  // What the view cannot show is saved, as a browser does; an error page is shown as it is.
  const guint status = webkit_uri_response_get_status_code(response);
  return status >= 200 && status <= 299 && !webkit_response_policy_decision_is_mime_type_supported(decision);
}

gboolean WebKitDownloads::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
  // FALSE leaves navigation decisions, and answers that are to be shown, to WebKit's default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* downloads = static_cast<WebKitDownloads*>(self);
  auto* responseDecision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!isDownload(responseDecision)) return FALSE;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(responseDecision);
  const std::string url = webkit_uri_response_get_uri(response);
  // Any other address becomes WebKit's own download, which arrives at onDownloadStarted to be
  // followed; either way the decision is taken, hence TRUE.
  if (auto handler = downloads->schemeHandlerFor(url)) {
    // WebKit could not turn this load into a download of its own: the shell fetches it again.
    webkit_policy_decision_ignore(decision);
    // Without a suggested filename, the address's last path segment names the file.
    const char* suggested = webkit_uri_response_get_suggested_filename(response);
    downloads->downloadThroughScheme(url, suggested ? suggested : nameFromURL(url), std::move(handler));
  } else {
    webkit_policy_decision_download(decision);
  }
  return TRUE;
}

// The network session is shared with other views, whose downloads are left alone.
void WebKitDownloads::onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer self) {
  auto* downloads = static_cast<WebKitDownloads*>(self);
  if (webkit_download_get_web_view(download) != downloads->view_.webKitWebView()) return;
  const std::string url = webkit_uri_request_get_uri(webkit_download_get_request(download));
  // WebKit's own attempt is cancelled. The name is the clicked link's download attribute when one
  // was reported for exactly this address, else the address's last segment.
  if (auto handler = downloads->schemeHandlerFor(url)) {
    webkit_download_cancel(download);
    std::string name = downloads->takeLinkName(url);
    downloads->downloadThroughScheme(url, name.empty() ? nameFromURL(url) : name, std::move(handler));
    return;
  }
  downloads->follow(download);
}

// The value is whatever page script posted: only an object with a non-empty string href and name
// is kept, and a ninth kept click drops the oldest.
void WebKitDownloads::onDownloadName(WebKitUserContentManager*, JSCValue* value, gpointer self) {
  auto* downloads = static_cast<WebKitDownloads*>(self);
  if (!jsc_value_is_object(value)) return;
  std::string href = stringProperty(value, "href");
  std::string name = stringProperty(value, "name");
  // Only a hint for a name, made safe before use: anything odd is simply not kept.
  if (href.empty() || name.empty() || href.size() > kMaxLinkText || name.size() > kMaxLinkText) return;
  downloads->linkNames_.emplace_back(std::move(href), std::move(name));
  if (downloads->linkNames_.size() > kLinkNamesKept) downloads->linkNames_.pop_front();
}

// Newest first, so the latest click on an address wins; removing the entry makes one click name
// one download. std::next(it).base() is the forward iterator to the same element.
std::string WebKitDownloads::takeLinkName(const std::string& url) {
  for (auto it = linkNames_.rbegin(); it != linkNames_.rend(); ++it) {
    if (it->first == url) {
      std::string name = std::move(it->second);
      linkNames_.erase(std::next(it).base());
      return name;
    }
  }
  return {};
}

// A NotFound from choose is reported as a cancellation and any other error as a failure, and
// nothing starts. On success the SchemeDownload is stored under the report's id with its place;
// finished or failed ends the entry through endSchemeDownload, and failed also removes the empty
// reserved file.
void WebKitDownloads::downloadThroughScheme(const std::string& url, const std::string& suggestedName,
                                            std::shared_ptr<URLSchemeHandler> handler) {
  auto report = newReport(url);
  const uint64_t id = report->id();
  std::weak_ptr<WebKitDownloads*> weak = self_;
  destination_.choose(DownloadFileName::safeName(suggestedName),
                      [weak, id, url, report, handler](Result<DownloadDestination::Chosen> chosen) {
                        auto self = weak.lock();
                        if (!self) return;
                        if (!chosen.isOk()) {
                          chosen.status().code() == Status::Code::NotFound
                              ? report->cancelled()
                              : report->failed(chosen.status().message());
                          return;
                        }
                        const DownloadDestination::Chosen place = chosen.value();
                        SchemeDownload::Events events;
                        events.started = [report, path = place.path](std::optional<uint64_t> total) {
                          report->started(path, total);
                        };
                        events.progressed = [report](uint64_t received) { report->progressed(received); };
                        events.finished = [weak, id, report](uint64_t bytes) {
                          report->finished(bytes);
                          if (auto alive = weak.lock()) (*alive)->endSchemeDownload(id);
                        };
                        events.failed = [weak, id, report, place](const std::string& reason) {
                          report->failed(reason);
                          releaseName(place);
                          if (auto alive = weak.lock()) (*alive)->endSchemeDownload(id);
                        };
                        (*self)->schemeDownloads_[id] = {
                            SchemeDownload::start(url, place.path, handler, std::move(events)), place};
                      });
}

// Through the weak pointer, an erase posted just before this object goes does nothing.
void WebKitDownloads::endSchemeDownload(uint64_t id) {
  // Later: the download is in the middle of the call that ended it.
  std::weak_ptr<WebKitDownloads*> weak = self_;
  RunLoop::main().post([weak, id] {
    if (auto self = weak.lock()) (*self)->schemeDownloads_.erase(id);
  });
}

// The reference taken here is dropped by forget or by the destructor. All four handlers carry this
// as data, so one disconnect_by_data removes them together.
void WebKitDownloads::follow(WebKitDownload* download) {
  auto followed = std::make_unique<Followed>();
  followed->download = WEBKIT_DOWNLOAD(g_object_ref(download));
  followed->report = newReport(webkit_uri_request_get_uri(webkit_download_get_request(download)));
  followed_[download] = std::move(followed);
  g_signal_connect(download, "decide-destination", G_CALLBACK(&WebKitDownloads::onDecideDestination), this);
  g_signal_connect(download, "received-data", G_CALLBACK(&WebKitDownloads::onReceivedData), this);
  g_signal_connect(download, "failed", G_CALLBACK(&WebKitDownloads::onFailed), this);
  g_signal_connect(download, "finished", G_CALLBACK(&WebKitDownloads::onFinished), this);
}

// TRUE tells WebKit the destination is decided here, later. The download may leave followed_ in
// the meantime, and then the answer is ignored. On a refusal, ended is set before cancelling, so
// onFailed reports nothing for the failure the cancel brings.
gboolean WebKitDownloads::onDecideDestination(WebKitDownload* download, gchar* suggestedName, gpointer self) {
  auto* downloads = static_cast<WebKitDownloads*>(self);
  std::weak_ptr<WebKitDownloads*> weak = downloads->self_;
  // The download waits, unwritten, until it has a destination or is cancelled.
  downloads->destination_.choose(
      DownloadFileName::safeName(suggestedName ? suggestedName : ""),
      [weak, download](Result<DownloadDestination::Chosen> chosen) {
        auto alive = weak.lock();
        if (!alive) return;
        auto it = (*alive)->followed_.find(download);
        if (it == (*alive)->followed_.end()) return;
        Followed& followed = *it->second;
        if (!chosen.isOk()) {
          chosen.status().code() == Status::Code::NotFound
              ? followed.report->cancelled()
              : followed.report->failed(chosen.status().message());
          followed.ended = true;
          webkit_download_cancel(download);
          return;
        }
        followed.chosen = chosen.value();
        // Over the empty file that holds the name, or a file the user chose to replace.
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, followed.chosen->path.c_str());
        // A length of 0, as when the server sends none, means an unknown total.
        const guint64 total = webkit_uri_response_get_content_length(webkit_download_get_response(download));
        followed.report->started(followed.chosen->path,
                                 total > 0 ? std::optional<uint64_t>(total) : std::nullopt);
      });
  return TRUE;
}

// Reports the running total, not the chunk length the signal passes.
void WebKitDownloads::onReceivedData(WebKitDownload* download, guint64, gpointer self) {
  auto* downloads = static_cast<WebKitDownloads*>(self);
  if (auto it = downloads->followed_.find(download); it != downloads->followed_.end()) {
    it->second->report->progressed(webkit_download_get_received_data_length(download));
  }
}

// The entry stays: finished follows and forgets it.
void WebKitDownloads::onFailed(WebKitDownload* download, GError* error, gpointer self) {
  auto* downloads = static_cast<WebKitDownloads*>(self);
  auto it = downloads->followed_.find(download);
  if (it == downloads->followed_.end() || it->second->ended) return;
  it->second->ended = true;
  it->second->report->failed(error ? error->message : "unknown error");
  releaseName(it->second->chosen);
}

void WebKitDownloads::onFinished(WebKitDownload* download, gpointer self) {
  auto* downloads = static_cast<WebKitDownloads*>(self);
  auto it = downloads->followed_.find(download);
  if (it == downloads->followed_.end()) return;
  // "finished" follows "failed" too: only a download that did not fail is saved.
  if (!it->second->ended) {
    it->second->ended = true;
    it->second->report->finished(webkit_download_get_received_data_length(download));
  }
  downloads->forget(download);
}

void WebKitDownloads::forget(WebKitDownload* download) {
  auto it = followed_.find(download);
  if (it == followed_.end()) return;
  g_signal_handlers_disconnect_by_data(download, this);
  // The signal being emitted holds its own reference to the download.
  g_object_unref(it->second->download);
  followed_.erase(it);
}

}  // namespace tw
