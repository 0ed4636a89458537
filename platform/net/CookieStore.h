#pragma once

#include <memory>
#include <string>
#include <vector>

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

// The process-wide HTTP cookie store (RFC 6265, public-suffix aware), on libsoup's cookie jar
// kept in an SQLite file in the application-support folder. Any thread.
class CookieStore {
 public:
  virtual ~CookieStore() = default;

  static CookieStore& shared();
  static void setShared(std::shared_ptr<CookieStore> store);  // tests

  // A store that keeps nothing on disk.
  static std::shared_ptr<CookieStore> makeInMemory();

  // {"Cookie": "..."} for the cookies that match url, or empty when none do.
  virtual HTTPHeaders requestHeaderFieldsForURL(const std::string& url) const = 0;
  // The cookie text a page at url may read from script ("a=1; b=2"): the cookies that match url,
  // HttpOnly ones left out. Empty when there are none.
  virtual std::string cookieTextForPageScripts(const std::string& url) const = 0;
  // Stores every Set-Cookie of headers as received from url.
  virtual void setCookiesFromResponseHeaders(const HTTPHeaders& headers, const std::string& url) = 0;
  virtual void setCookie(const HTTPCookie& cookie) = 0;
  virtual std::vector<HTTPCookie> cookiesForURL(const std::string& url) const = 0;
  virtual std::vector<HTTPCookie> allCookies() const = 0;
  virtual void deleteCookie(const HTTPCookie& cookie) = 0;
};

}  // namespace tw
