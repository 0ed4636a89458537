#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/container/URLSchemeTask.h"

namespace tw {

// document.cookie for the app's own pages, kept in the shared cookie store. WebKit keeps no
// cookies for a custom scheme (a document whose address is not http or https is "cookie-averse"),
// so the app's documents get the cookies of the app server's origin instead: a document at
// tidewell://HOST[:PORT]/PATH reads and writes those of https://HOST[:PORT]/PATH, the very cookies
// the shell's own requests to that server and the native HTTP plug-in send and receive. Parsing,
// matching and expiry are the store's (libsoup's); HttpOnly cookies never reach the page.
//
// The page side (WebKitDocumentCookies) asks from the document itself, synchronously, with a POST
// to kEndpointPath on the app's origin carrying the document's address and the text it writes:
//     POST tidewell://HOST[:PORT]/.tidewell/cookies?url=DOCUMENT_URL[&set=TEXT]
// and is answered {"cookie": "a=1; b=2", "expires": the first of them to expire, in Unix seconds,
// or -1, "changeCount": the store's change count}, plus "refused": the reason, for a write the store
// refused. Only a request whose Origin is the app's own is answered, so no other origin (nor a
// sandboxed frame, whose origin is opaque) reads or writes the app's cookies. Nothing under
// kEndpointPath goes on to the app's server; every other request goes to the scheme's own handler.
// Main thread, as every URLSchemeHandler.
class DocumentCookies final : public URLSchemeHandler {
 public:
  static constexpr const char* kEndpointPath = "/.tidewell/cookies";

  // appOrigin: scheme://host[:port] of the start page. inner: the scheme's own handler.
  DocumentCookies(std::string appOrigin, std::shared_ptr<URLSchemeHandler> inner);

  void startURLSchemeTask(const std::shared_ptr<URLSchemeTask>& task) override;
  void stopURLSchemeTask(const std::shared_ptr<URLSchemeTask>& task) override;

  // The https address whose cookies a document at documentURL has; absent for a document that is
  // not of the app's origin.
  std::optional<std::string> cookieURLFor(const std::string& documentURL) const;

 private:
  void answer(URLSchemeTask& task) const;

  std::string appOrigin_;
  std::shared_ptr<URLSchemeHandler> inner_;
};

}  // namespace tw
