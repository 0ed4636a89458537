#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "platform/container/ContainerLogMessage.h"
#include "platform/container/DownloadReport.h"
#include "platform/container/SchemeDownload.h"
#include "platform/linux/webkit/DownloadDestination.h"

namespace tw {

class WebKitView;

// The downloads of the app's pages, as a desktop user expects them: <a download> links, answers
// marked "Content-Disposition: attachment" and answers of a type the view cannot show (a 2xx answer
// to a navigation) are saved, never shown and never lost. Each goes to the user's download folder
// under a safe name no other file has (DownloadDestination), or where the user says in GTK's save
// dialog when the app sets "AskWhereToSave". Files of the view's own custom schemes are fetched
// through the scheme's handler, from the offline copy like any page request (SchemeDownload):
// WebKit's network process cannot load them. blob:, data: and remote files are WebKit's own
// downloads, in the view's network session (its cookies). The name a link's download attribute
// gives a file of the app's scheme is told by a script in a world of its own, in the app's frames,
// as the link is clicked (WebKit keeps it to itself for a download it cannot do). Each download is
// reported to the log and the page (DownloadReport). Only downloads of this view are taken: the network
// session is shared with other views. Downloads still running when it goes are cancelled and leave no partial
// file. Main thread.
class WebKitDownloads {
 public:
  static constexpr const char* kAskWhereToSavePreference = "AskWhereToSave";

  WebKitDownloads(WebKitView& view, std::string appOrigin, bool askWhereToSave, ContainerLogHandler log);
  ~WebKitDownloads();
  WebKitDownloads(const WebKitDownloads&) = delete;
  WebKitDownloads& operator=(const WebKitDownloads&) = delete;

 private:
  // A download WebKit itself performs, followed from its start to its end.
  struct Followed {
    WebKitDownload* download = nullptr;  // a reference held
    std::shared_ptr<DownloadReport> report;
    std::optional<DownloadDestination::Chosen> chosen;
    bool ended = false;
  };

  static void onDownloadStarted(WebKitNetworkSession* session, WebKitDownload* download, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static gboolean onDecideDestination(WebKitDownload* download, gchar* suggestedName, gpointer self);
  static void onReceivedData(WebKitDownload* download, guint64 length, gpointer self);
  static void onFailed(WebKitDownload* download, GError* error, gpointer self);
  static void onFinished(WebKitDownload* download, gpointer self);
  static void onDownloadName(WebKitUserContentManager* manager, JSCValue* value, gpointer self);

  // The name a clicked link's download attribute gave url, once; empty when none.
  std::string takeLinkName(const std::string& url);

  // Whether a navigation's answer is to be saved rather than shown.
  static bool isDownload(WebKitResponsePolicyDecision* decision);
  std::shared_ptr<URLSchemeHandler> schemeHandlerFor(const std::string& url) const;
  std::shared_ptr<DownloadReport> newReport(const std::string& url);

  // Saves url of one of the view's custom schemes, fetched through handler.
  void downloadThroughScheme(const std::string& url, const std::string& suggestedName,
                             std::shared_ptr<URLSchemeHandler> handler);
  void follow(WebKitDownload* download);
  void forget(WebKitDownload* download);
  void endSchemeDownload(uint64_t id);
  // Removes the empty file made to hold a name, when a download that was to fill it did not.
  static void releaseName(const std::optional<DownloadDestination::Chosen>& chosen);

  WebKitView& view_;
  std::string appOrigin_;
  DownloadDestination destination_;
  ContainerLogHandler log_;
  WebKitNetworkSession* session_;
  uint64_t nextId_ = 1;
  std::map<WebKitDownload*, std::unique_ptr<Followed>> followed_;
  struct SchemeDownloadState {
    std::shared_ptr<SchemeDownload> download;
    DownloadDestination::Chosen chosen;
  };
  std::map<uint64_t, SchemeDownloadState> schemeDownloads_;
  // Names of the last links clicked, by address, newest last.
  std::deque<std::pair<std::string, std::string>> linkNames_;
  // Guards completions (a dialog's answer, work posted to the loop) against a container that is gone.
  std::shared_ptr<WebKitDownloads*> self_ = std::make_shared<WebKitDownloads*>(this);
};

}  // namespace tw
