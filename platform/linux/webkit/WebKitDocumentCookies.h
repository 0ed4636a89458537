#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/NotificationCenter.h"
#include "platform/linux/webkit/WebKitView.h"

namespace tw {

// The page side of document.cookie for the app's pages (the store side is DocumentCookies, which
// the container puts in front of the app's scheme handler). WebKit answers document.cookie from
// its own cookie storage, which keeps nothing for a custom scheme, and offers no hook to answer it
// otherwise. So a script in every frame of the app's origin replaces the document.cookie accessor
// with one that asks a script in a world of its own (the page cannot touch its XMLHttpRequest,
// and the page's Content-Security-Policy does not apply to it) through a DOM event; that script
// answers from what the document last learnt, or asks the store with a synchronous request to
// DocumentCookies, as a browser's cookie access is synchronous too. A write is such a request
// and its answer is the document's new cookies, so the next read sees it at once; a new document
// asks at its first read. What a document learnt stays good until the path of its address
// changes, the first of its cookies expires, a frame of the same page writes, or the store
// changes otherwise (the server's Set-Cookie, the native HTTP plug-in): this object hears of those
// changes and tells the app's page through evaluate, the container's way of running a script in
// the page, before any later answer of the plug-in reaches the page. Main thread.
class WebKitDocumentCookies {
 public:
  // Runs a script in the page's current document, as the container does for plug-ins.
  using Evaluate = std::function<void(const std::string& script)>;

  // appOrigin: scheme://host[:port] of the start page, served by a custom scheme.
  WebKitDocumentCookies(WebKitView& view, std::string appOrigin, Evaluate evaluate);
  ~WebKitDocumentCookies();
  WebKitDocumentCookies(const WebKitDocumentCookies&) = delete;
  WebKitDocumentCookies& operator=(const WebKitDocumentCookies&) = delete;

 private:
  struct Pending;

  std::shared_ptr<Pending> pending_;
  NotificationCenter::Token observer_ = 0;
};

}  // namespace tw
