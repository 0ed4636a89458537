/*
 * Puts the CookieStore interface on a libsoup cookie jar. Small RAII wrappers own the GUri, cookie
 * and cookie-list values that libsoup returns, and converters copy libsoup cookies into HTTPCookie
 * values. Every jar access goes through withJar(), which holds mutex_ for the call and then posts
 * a change notification when the jar's "changed" signal has raised changes_ meanwhile. Page-script
 * writes get extra checks first: a length limit, no HttpOnly, and a per-domain count. The shared
 * store is created lazily behind its own mutex unless one was installed.
 */
#include "platform/linux/net/SoupCookieStore.h"

#include <libsoup/soup.h>

#include <sstream>

#include "platform/FileLocations.h"
#include "platform/NotificationCenter.h"

namespace tw {
namespace {

// UriPtr releases its parsed GUri with g_uri_unref.
struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// Has the GDestroyNotify shape that g_slist_free_full needs.
void freeCookie(gpointer cookie) { soup_cookie_free(static_cast<SoupCookie*>(cookie)); }

struct CookieDeleter {
  void operator()(SoupCookie* cookie) const { soup_cookie_free(cookie); }
};
using CookiePtr = std::unique_ptr<SoupCookie, CookieDeleter>;

struct CookieListDeleter {
  void operator()(GSList* list) const { g_slist_free_full(list, freeCookie); }
};
using CookieListPtr = std::unique_ptr<GSList, CookieListDeleter>;

// Returns null when url does not parse; every caller then returns an empty result or an error.
UriPtr parseUri(const std::string& url) {
  return UriPtr(g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr));
}

HTTPCookie toCookie(SoupCookie* cookie) {
  HTTPCookie out;
  out.name = soup_cookie_get_name(cookie);
  out.value = soup_cookie_get_value(cookie);
  out.domain = soup_cookie_get_domain(cookie);
  out.path = soup_cookie_get_path(cookie);
  // A session cookie has no expiry, so expiresUnix keeps its default.
  if (GDateTime* expires = soup_cookie_get_expires(cookie)) out.expiresUnix = g_date_time_to_unix(expires);
  out.secure = soup_cookie_get_secure(cookie);
  out.httpOnly = soup_cookie_get_http_only(cookie);
  return out;
}

std::vector<HTTPCookie> toCookies(GSList* list) {
  std::vector<HTTPCookie> cookies;
  for (GSList* item = list; item; item = item->next)
    cookies.push_back(toCookie(static_cast<SoupCookie*>(item->data)));
  // Takes the list: it is freed, with its cookies, once they are copied.
  g_slist_free_full(list, freeCookie);
  return cookies;
}

// soup_cookie_equal compares name, value, domain and path; deletion only needs to find it by
// name, domain and path.
bool sameCookie(SoupCookie* cookie, const HTTPCookie& wanted) {
  // The value is not compared, so a cookie with any value matches.
  return wanted.name == soup_cookie_get_name(cookie) && wanted.domain == soup_cookie_get_domain(cookie) &&
         wanted.path == soup_cookie_get_path(cookie);
}

// The cookie a new one of the same name, domain and path takes the place of, as the jar replaces them.
bool replaces(SoupCookie* incoming, SoupCookie* stored) {
  // g_strcmp0 treats two null strings as equal, so cookies without a domain can still replace each
  // other.
  return g_strcmp0(soup_cookie_get_name(incoming), soup_cookie_get_name(stored)) == 0 &&
         g_strcmp0(soup_cookie_get_domain(incoming), soup_cookie_get_domain(stored)) == 0 &&
         g_strcmp0(soup_cookie_get_path(incoming), soup_cookie_get_path(stored)) == 0;
}

}  // namespace

SoupCookieStore::SoupCookieStore(const std::filesystem::path& file)
    : jar_(file.empty() ? soup_cookie_jar_new() : soup_cookie_jar_db_new(file.c_str(), FALSE)) {
  // Accepts every cookie, whether or not it is from the first party.
  soup_cookie_jar_set_accept_policy(jar_, SOUP_COOKIE_JAR_ACCEPT_ALWAYS);
  g_signal_connect(jar_, "changed",
                   G_CALLBACK(+[](SoupCookieJar*, SoupCookie*, SoupCookie*, gpointer changes) {
                     // Each change the jar reports adds one; the data pointer is the store's own
                     // counter.
                     static_cast<std::atomic<uint64_t>*>(changes)->fetch_add(1);
                   }),
                   &changes_);
}

SoupCookieStore::~SoupCookieStore() {
  // Disconnected before the unref, so the handler cannot write to changes_ once the store is being
  // destroyed.
  g_signal_handlers_disconnect_by_data(jar_, &changes_);
  g_object_unref(jar_);
}

void SoupCookieStore::announceChangesSince(uint64_t countBefore) const {
  // One notification for any number of changes. Example: a count of 4 before and 6 after posts
  // once, carrying 6.
  const uint64_t count = changes_.load();
  if (count == countBefore) return;
  NotificationCenter::defaultCenter().post(
      {kDidChangeNotification, static_cast<const CookieStore*>(this), Json{{"changeCount", count}}});
}

template <class Work>
auto SoupCookieStore::withJar(Work&& work) const {
  // Declared before the lock, so it runs once the lock is let go.
  struct Announcement {
    const SoupCookieStore* store;
    uint64_t countBefore;
    ~Announcement() { store->announceChangesSince(countBefore); }
  } announcement{this, changes_.load()};
  std::lock_guard lock(mutex_);
  return work(jar_);
}

HTTPHeaders SoupCookieStore::requestHeaderFieldsForURL(const std::string& url) const {
  UriPtr uri = parseUri(url);
  if (!uri) return {};
  char* header =
      withJar([&](SoupCookieJar* jar) { return soup_cookie_jar_get_cookies(jar, uri.get(), TRUE); });
  if (!header) return {};
  HTTPHeaders fields{{"Cookie", header}};
  g_free(header);
  return fields;
}

PageScriptCookies SoupCookieStore::cookiesForPageScripts(const std::string& url) const {
  UriPtr uri = parseUri(url);
  if (!uri) return {};
  PageScriptCookies result;
  withJar([&](SoupCookieJar* jar) {
    // Not for HTTP: libsoup leaves HttpOnly cookies out, as for document.cookie. The text comes
    // from the jar's own cookies, whose age orders those of equal paths (its copies have none).
    if (char* text = soup_cookie_jar_get_cookies(jar, uri.get(), FALSE)) {
      result.text = text;
      g_free(text);
    }
    // The jar returns a list owned by this call; CookieListPtr frees it after the loop.
    CookieListPtr list(soup_cookie_jar_get_cookie_list(jar, uri.get(), FALSE));
    for (GSList* item = list.get(); item; item = item->next) {
      GDateTime* expires = soup_cookie_get_expires(static_cast<SoupCookie*>(item->data));
      if (!expires) continue;
      const int64_t at = g_date_time_to_unix(expires);
      // A negative value counts as none found yet. Example: expiries 200 and 100 leave 100;
      // cookies without an expiry are skipped.
      if (result.earliestExpiryUnix < 0 || at < result.earliestExpiryUnix) result.earliestExpiryUnix = at;
    }
  });
  return result;
}

Status SoupCookieStore::setCookieFromPageScript(const std::string& url, const std::string& cookieText) {
  if (cookieText.size() > kMaxPageScriptCookieBytes) {
    return Status::invalidArgument("the cookie is longer than " + std::to_string(kMaxPageScriptCookieBytes) +
                                   " bytes");
  }
  UriPtr uri = parseUri(url);
  if (!uri) return Status::invalidArgument("the page's address \"" + url + "\" is no URL");
  // libsoup refuses a cookie it cannot parse or one whose domain the page's address does not
  // match, and returns null.
  CookiePtr cookie(soup_cookie_parse(cookieText.c_str(), uri.get()));
  if (!cookie) return Status::invalidArgument("the cookie is malformed or names a domain the page is not on");
  if (soup_cookie_get_http_only(cookie.get())) {
    return Status::invalidArgument("a page script cannot set an HttpOnly cookie");
  }
  return withJar([&](SoupCookieJar* jar) {
    bool replacing = false;
    size_t sameDomain = 0;
    // One pass counts the cookie's domain and looks for the stored cookie it would replace.
    CookieListPtr all(soup_cookie_jar_all_cookies(jar));
    for (GSList* item = all.get(); item; item = item->next) {
      auto* stored = static_cast<SoupCookie*>(item->data);
      if (g_strcmp0(soup_cookie_get_domain(stored), soup_cookie_get_domain(cookie.get())) == 0) ++sameDomain;
      if (!replaces(cookie.get(), stored)) continue;
      if (soup_cookie_get_http_only(stored)) {
        return Status::invalidArgument("a page script cannot replace the HttpOnly cookie \"" +
                                       std::string(soup_cookie_get_name(stored)) + "\"");
      }
      replacing = true;
    }
    // The per-domain limit applies only to new cookies. Example: with a limit of 50 and 50 stored,
    // a new name is refused, while the same name, domain and path replaces the stored cookie.
    if (!replacing && sameDomain >= kMaxPageScriptCookiesPerDomain) {
      return Status::invalidArgument(std::string("the domain ") + soup_cookie_get_domain(cookie.get()) +
                                     " already holds " + std::to_string(sameDomain) + " cookies");
    }
    // The page's own address is the first party: what the jar's policy lets a page set for itself.
    soup_cookie_jar_add_cookie_full(jar, cookie.release(), uri.get(), uri.get());
    return Status::ok();
  });
}

void SoupCookieStore::setCookiesFromResponseHeaders(const HTTPHeaders& headers, const std::string& url) {
  // Without a Set-Cookie field there is nothing to store.
  auto setCookie = headers.find("Set-Cookie");
  if (setCookie == headers.end()) return;
  UriPtr uri = parseUri(url);
  if (!uri) return;
  withJar([&](SoupCookieJar* jar) {
    // Responses keep repeated Set-Cookie fields joined by "\n"; each line is one header as sent.
    std::istringstream lines(setCookie->second);
    std::string line;
    while (std::getline(lines, line)) {
      // Empty lines, such as one from a trailing "\n", are skipped.
      if (!line.empty()) soup_cookie_jar_set_cookie(jar, uri.get(), line.c_str());
    }
  });
}

void SoupCookieStore::setCookie(const HTTPCookie& cookie) {
  // A max-age of -1 makes a session cookie; an empty path becomes "/".
  SoupCookie* made = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(),
                                     cookie.path.empty() ? "/" : cookie.path.c_str(), -1);
  // A negative expiresUnix means no expiry, and the cookie stays a session cookie.
  if (cookie.expiresUnix >= 0) {
    GDateTime* expires = g_date_time_new_from_unix_utc(cookie.expiresUnix);
    soup_cookie_set_expires(made, expires);
    g_date_time_unref(expires);
  }
  soup_cookie_set_secure(made, cookie.secure);
  soup_cookie_set_http_only(made, cookie.httpOnly);
  // made is built outside the lock; only the add runs under it.
  withJar([&](SoupCookieJar* jar) { soup_cookie_jar_add_cookie(jar, made); });  // takes ownership
}

std::vector<HTTPCookie> SoupCookieStore::cookiesForURL(const std::string& url) const {
  UriPtr uri = parseUri(url);
  if (!uri) return {};
  return toCookies(
      withJar([&](SoupCookieJar* jar) { return soup_cookie_jar_get_cookie_list(jar, uri.get(), TRUE); }));
}

std::vector<HTTPCookie> SoupCookieStore::allCookies() const {
  return toCookies(withJar([](SoupCookieJar* jar) { return soup_cookie_jar_all_cookies(jar); }));
}

void SoupCookieStore::deleteCookie(const HTTPCookie& cookie) {
  withJar([&](SoupCookieJar* jar) {
    CookieListPtr all(soup_cookie_jar_all_cookies(jar));
    for (GSList* item = all.get(); item; item = item->next) {
      auto* candidate = static_cast<SoupCookie*>(item->data);
      // Every stored cookie with the same name, domain and path is deleted, whatever its value.
      if (sameCookie(candidate, cookie)) soup_cookie_jar_delete_cookie(jar, candidate);
    }
  });
}

namespace {

std::mutex sharedMutex;
// A function-local static; every access is made under sharedMutex.
std::shared_ptr<CookieStore>& sharedStore() {
  static std::shared_ptr<CookieStore> store;
  return store;
}

}  // namespace

CookieStore& CookieStore::shared() {
  std::lock_guard lock(sharedMutex);
  auto& store = sharedStore();
  // The first call without an installed store opens the persistent jar in the application support
  // folder, creating the folder if needed.
  if (!store) {
    std::filesystem::path folder = FileLocations::applicationSupportDirectory();
    std::filesystem::create_directories(folder);
    store = std::make_shared<SoupCookieStore>(folder / "Cookies.sqlite");
  }
  return *store;
}

void CookieStore::setShared(std::shared_ptr<CookieStore> store) {
  std::lock_guard lock(sharedMutex);
  // Passing null makes the next shared() open the persistent store again.
  sharedStore() = std::move(store);
}

// An empty path gives a plain jar in memory.
std::shared_ptr<CookieStore> CookieStore::makeInMemory() { return std::make_shared<SoupCookieStore>(); }

}  // namespace tw
