#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Status.h"
#include "platform/net/HTTPHeaders.h"

namespace tw {

struct HTTPCookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  int64_t expiresUnix = -1;  // -1: session cookie
  bool secure = false;
  bool httpOnly = false;
};

// What a page script may read of the cookies of a URL.
struct PageScriptCookies {
  // "a=1; b=2": the cookies that match the URL, HttpOnly ones left out; empty when there are none.
  std::string text;
  // When the first of them expires (Unix seconds); -1 when none of them expires before the session ends.
  int64_t earliestExpiryUnix = -1;
};

// The process-wide HTTP cookie store (RFC 6265, public-suffix aware), on libsoup's cookie jar
// kept in an SQLite file in the application-support folder. Any thread.
class CookieStore {
 public:
  virtual ~CookieStore() = default;

  static CookieStore& shared();
  static void setShared(std::shared_ptr<CookieStore> store);  // tests

  // A store that keeps nothing on disk.
  static std::shared_ptr<CookieStore> makeInMemory();

  // Posted on NotificationCenter::defaultCenter(), on the thread that made the change and after the
  // store let go of its lock, once cookies were added, replaced, deleted or found expired. The
  // sender is the store (compare with &CookieStore::shared()); the object holds "changeCount".
  static constexpr const char* kDidChangeNotification = "TWCookieStoreDidChange";

  // A page script's document.cookie write: longer texts are refused whole, as browsers refuse them.
  static constexpr size_t kMaxPageScriptCookieBytes = 4096;
  // Cookies one domain may hold before a page script's new ones are refused (browsers keep about as
  // many), so a page cannot grow the store without bound.
  static constexpr size_t kMaxPageScriptCookiesPerDomain = 180;

  // {"Cookie": "..."} for the cookies that match url, or empty when none do.
  virtual HTTPHeaders requestHeaderFieldsForURL(const std::string& url) const = 0;
  // The cookie text a page at url may read from script ("a=1; b=2"): the cookies that match url,
  // HttpOnly ones left out. Empty when there are none.
  std::string cookieTextForPageScripts(const std::string& url) const {
    return cookiesForPageScripts(url).text;
  }
  virtual PageScriptCookies cookiesForPageScripts(const std::string& url) const = 0;
  // Stores what a page script at url writes to document.cookie, read as a Set-Cookie header from
  // url would be, except that a script may neither set an HttpOnly cookie nor replace one, nor
  // write more than the bounds above. Ok also when the write deletes a cookie or the store drops
  // it (a public suffix as its domain); the refusals above come back with their reason.
  virtual Status setCookieFromPageScript(const std::string& url, const std::string& cookieText) = 0;
  // Stores every Set-Cookie of headers as received from url.
  virtual void setCookiesFromResponseHeaders(const HTTPHeaders& headers, const std::string& url) = 0;
  virtual void setCookie(const HTTPCookie& cookie) = 0;
  virtual std::vector<HTTPCookie> cookiesForURL(const std::string& url) const = 0;
  virtual std::vector<HTTPCookie> allCookies() const = 0;
  virtual void deleteCookie(const HTTPCookie& cookie) = 0;

  // Grows with every change of the store (never goes back); what kDidChangeNotification carries.
  virtual uint64_t changeCount() const = 0;
};

}  // namespace tw
