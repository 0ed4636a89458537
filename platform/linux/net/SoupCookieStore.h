#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>

#include "platform/net/CookieStore.h"

typedef struct _SoupCookieJar SoupCookieJar;

namespace tw {

// CookieStore on libsoup's cookie jar, used without a soup session: SoupCookieJarDB (an SQLite
// file) for the persistent store, a plain SoupCookieJar in memory. Parsing, domain and path
// matching, expiry and the public-suffix rules are all libsoup's. Calls are serialised by one
// lock, since the jar is not meant for several threads at once; the jar's own "changed" signal
// counts the changes, which are announced once the lock is let go.
class SoupCookieStore final : public CookieStore {
 public:
  // In memory when file is empty.
  explicit SoupCookieStore(const std::filesystem::path& file = {});
  ~SoupCookieStore() override;
  SoupCookieStore(const SoupCookieStore&) = delete;
  SoupCookieStore& operator=(const SoupCookieStore&) = delete;

  HTTPHeaders requestHeaderFieldsForURL(const std::string& url) const override;
  PageScriptCookies cookiesForPageScripts(const std::string& url) const override;
  Status setCookieFromPageScript(const std::string& url, const std::string& cookieText) override;
  void setCookiesFromResponseHeaders(const HTTPHeaders& headers, const std::string& url) override;
  void setCookie(const HTTPCookie& cookie) override;
  std::vector<HTTPCookie> cookiesForURL(const std::string& url) const override;
  std::vector<HTTPCookie> allCookies() const override;
  void deleteCookie(const HTTPCookie& cookie) override;
  uint64_t changeCount() const override { return changes_.load(); }

 private:
  // Runs work(jar) under the lock, then, with the lock let go so that observers may read the
  // store, posts kDidChangeNotification when the jar changed meanwhile (expired cookies are
  // dropped by reads too).
  template <class Work>
  auto withJar(Work&& work) const;
  void announceChangesSince(uint64_t countBefore) const;

  mutable std::mutex mutex_;
  SoupCookieJar* jar_;
  std::atomic<uint64_t> changes_{0};
};

}  // namespace tw
