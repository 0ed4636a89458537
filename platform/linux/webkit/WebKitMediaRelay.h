#pragma once

#include <memory>
#include <string>

#include "platform/container/MediaFileSource.h"
#include "platform/linux/webkit/MediaRelayServer.h"

namespace tw {

class WebKitView;

// Lets the app's <audio> and <video> elements play the app's own files. WebKitGTK's media player
// (GStreamer) reads http(s), blob and file addresses only, never a custom scheme, so the files go
// to it through a MediaRelayServer, and a script in the page's own world, in every frame of the
// app's origin, points media addresses of that origin at the relay: the src attribute and
// property, setAttribute, <source> children and new Audio(...). Reading src or currentSrc gives the
// app's address back, so the page sees the addresses it set. Other origins' frames never get the
// script, so never learn the relay's secret. Main thread.
class WebKitMediaRelay {
 public:
  WebKitMediaRelay(std::shared_ptr<MediaFileSource> source, std::string appOrigin);

  // Adds the script to the pages view loads from now on; nothing when the relay has no port.
  void attach(WebKitView& view);

  const MediaRelayServer& server() const { return server_; }

 private:
  MediaRelayServer server_;
};

}  // namespace tw
