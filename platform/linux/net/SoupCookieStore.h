#pragma once

#include <filesystem>
#include <mutex>

#include "platform/net/CookieStore.h"

typedef struct _SoupCookieJar SoupCookieJar;

namespace tw {

// CookieStore on libsoup's cookie jar, used without a soup session: SoupCookieJarDB (an SQLite
// file) for the persistent store, a plain SoupCookieJar in memory. Parsing, domain and path
// matching, expiry and the public-suffix rules are all libsoup's. Calls are serialised by one
// lock, since the jar is not meant for several threads at once.
class SoupCookieStore final : public CookieStore {
 public:
  // In memory when file is empty.
  explicit SoupCookieStore(const std::filesystem::path& file = {});
  ~SoupCookieStore() override;
  SoupCookieStore(const SoupCookieStore&) = delete;
  SoupCookieStore& operator=(const SoupCookieStore&) = delete;

  HTTPHeaders requestHeaderFieldsForURL(const std::string& url) const override;
  std::string cookieTextForPageScripts(const std::string& url) const override;
  void setCookiesFromResponseHeaders(const HTTPHeaders& headers, const std::string& url) override;
  void setCookie(const HTTPCookie& cookie) override;
  std::vector<HTTPCookie> cookiesForURL(const std::string& url) const override;
  std::vector<HTTPCookie> allCookies() const override;
  void deleteCookie(const HTTPCookie& cookie) override;

 private:
  mutable std::mutex mutex_;
  SoupCookieJar* jar_;
};

}  // namespace tw
