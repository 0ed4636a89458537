#pragma once

#include <libsoup/soup.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/container/MediaFileSource.h"

namespace tw {

// Serves the app's media files to the web view's media player, which cannot read the app's custom
// scheme: plain HTTP on 127.0.0.1 at a free port, on a thread of its own, at
//   http://127.0.0.1:PORT/SECRET/PATH?QUERY   for   APP_ORIGIN/PATH?QUERY
// where SECRET is 256 random bits made for this run. Only what the MediaFileSource gives is
// served: checked files, read-only (GET and HEAD), with single byte ranges (ByteRange).
//
// Who can use it: the port is open to every local user and every page, so the secret is the key.
// It is handed only to pages of the app's origin (WebKitMediaRelay); a request without it, or with
// a Host other than the address it listens on (a rebound DNS name), gets 404; one whose Origin is
// another page's gets 403. Answers are never stored by the web view's cache and carry CORS
// permission for the app's origin alone. Nothing is logged about a refused request: 404s are
// cheap and say nothing.
class MediaRelayServer {
 public:
  MediaRelayServer(std::shared_ptr<MediaFileSource> source, std::string appOrigin);
  ~MediaRelayServer();
  MediaRelayServer(const MediaRelayServer&) = delete;
  MediaRelayServer& operator=(const MediaRelayServer&) = delete;

  // "http://127.0.0.1:PORT/SECRET"; empty when no port could be had (then nothing is relayed).
  const std::string& base() const { return base_; }
  const std::string& appOrigin() const { return appOrigin_; }

 private:
  static void handle(SoupServer* server, SoupServerMessage* message, const char* path, GHashTable* query,
                     gpointer self);
  void answer(SoupServerMessage* message, const char* path);
  // The URL of the app's origin a request path names: absent without the secret.
  std::optional<std::string> appURLFor(SoupServerMessage* message, const char* path) const;

  std::shared_ptr<MediaFileSource> source_;
  std::string appOrigin_;
  std::string secret_;
  std::string host_;  // "127.0.0.1:PORT", the only Host it answers
  std::string base_;
  GMainContext* context_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tw
