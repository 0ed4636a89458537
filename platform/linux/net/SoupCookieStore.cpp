#include "platform/linux/net/SoupCookieStore.h"

#include <libsoup/soup.h>

#include <sstream>

#include "platform/FileLocations.h"

namespace tw {
namespace {

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

void freeCookie(gpointer cookie) { soup_cookie_free(static_cast<SoupCookie*>(cookie)); }

UriPtr parseUri(const std::string& url) {
  return UriPtr(g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr));
}

HTTPCookie toCookie(SoupCookie* cookie) {
  HTTPCookie out;
  out.name = soup_cookie_get_name(cookie);
  out.value = soup_cookie_get_value(cookie);
  out.domain = soup_cookie_get_domain(cookie);
  out.path = soup_cookie_get_path(cookie);
  if (GDateTime* expires = soup_cookie_get_expires(cookie)) out.expiresUnix = g_date_time_to_unix(expires);
  out.secure = soup_cookie_get_secure(cookie);
  out.httpOnly = soup_cookie_get_http_only(cookie);
  return out;
}

std::vector<HTTPCookie> toCookies(GSList* list) {
  std::vector<HTTPCookie> cookies;
  for (GSList* item = list; item; item = item->next)
    cookies.push_back(toCookie(static_cast<SoupCookie*>(item->data)));
  g_slist_free_full(list, freeCookie);
  return cookies;
}

// soup_cookie_equal compares name, value, domain and path; deletion only needs to find it by
// name, domain and path.
bool sameCookie(SoupCookie* cookie, const HTTPCookie& wanted) {
  return wanted.name == soup_cookie_get_name(cookie) && wanted.domain == soup_cookie_get_domain(cookie) &&
         wanted.path == soup_cookie_get_path(cookie);
}

}  // namespace

SoupCookieStore::SoupCookieStore(const std::filesystem::path& file)
    : jar_(file.empty() ? soup_cookie_jar_new() : soup_cookie_jar_db_new(file.c_str(), FALSE)) {
  soup_cookie_jar_set_accept_policy(jar_, SOUP_COOKIE_JAR_ACCEPT_ALWAYS);
}

SoupCookieStore::~SoupCookieStore() { g_object_unref(jar_); }

HTTPHeaders SoupCookieStore::requestHeaderFieldsForURL(const std::string& url) const {
  UriPtr uri = parseUri(url);
  if (!uri) return {};
  std::lock_guard lock(mutex_);
  char* header = soup_cookie_jar_get_cookies(jar_, uri.get(), TRUE);
  if (!header) return {};
  HTTPHeaders fields{{"Cookie", header}};
  g_free(header);
  return fields;
}

std::string SoupCookieStore::cookieTextForPageScripts(const std::string& url) const {
  UriPtr uri = parseUri(url);
  if (!uri) return {};
  std::lock_guard lock(mutex_);
  // Not for HTTP: libsoup leaves HttpOnly cookies out, as for document.cookie.
  char* text = soup_cookie_jar_get_cookies(jar_, uri.get(), FALSE);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

void SoupCookieStore::setCookiesFromResponseHeaders(const HTTPHeaders& headers, const std::string& url) {
  auto setCookie = headers.find("Set-Cookie");
  if (setCookie == headers.end()) return;
  UriPtr uri = parseUri(url);
  if (!uri) return;
  // Responses keep repeated Set-Cookie fields joined by "\n"; each line is one header as sent.
  std::istringstream lines(setCookie->second);
  std::string line;
  std::lock_guard lock(mutex_);
  while (std::getline(lines, line)) {
    if (!line.empty()) soup_cookie_jar_set_cookie(jar_, uri.get(), line.c_str());
  }
}

void SoupCookieStore::setCookie(const HTTPCookie& cookie) {
  SoupCookie* made = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(),
                                     cookie.path.empty() ? "/" : cookie.path.c_str(), -1);
  if (cookie.expiresUnix >= 0) {
    GDateTime* expires = g_date_time_new_from_unix_utc(cookie.expiresUnix);
    soup_cookie_set_expires(made, expires);
    g_date_time_unref(expires);
  }
  soup_cookie_set_secure(made, cookie.secure);
  soup_cookie_set_http_only(made, cookie.httpOnly);
  std::lock_guard lock(mutex_);
  soup_cookie_jar_add_cookie(jar_, made);  // takes ownership
}

std::vector<HTTPCookie> SoupCookieStore::cookiesForURL(const std::string& url) const {
  UriPtr uri = parseUri(url);
  if (!uri) return {};
  std::lock_guard lock(mutex_);
  return toCookies(soup_cookie_jar_get_cookie_list(jar_, uri.get(), TRUE));
}

std::vector<HTTPCookie> SoupCookieStore::allCookies() const {
  std::lock_guard lock(mutex_);
  return toCookies(soup_cookie_jar_all_cookies(jar_));
}

void SoupCookieStore::deleteCookie(const HTTPCookie& cookie) {
  std::lock_guard lock(mutex_);
  GSList* all = soup_cookie_jar_all_cookies(jar_);
  for (GSList* item = all; item; item = item->next) {
    auto* candidate = static_cast<SoupCookie*>(item->data);
    if (sameCookie(candidate, cookie)) soup_cookie_jar_delete_cookie(jar_, candidate);
  }
  g_slist_free_full(all, freeCookie);
}

namespace {

std::mutex sharedMutex;
std::shared_ptr<CookieStore>& sharedStore() {
  static std::shared_ptr<CookieStore> store;
  return store;
}

}  // namespace

CookieStore& CookieStore::shared() {
  std::lock_guard lock(sharedMutex);
  auto& store = sharedStore();
  if (!store) {
    std::filesystem::path folder = FileLocations::applicationSupportDirectory();
    std::filesystem::create_directories(folder);
    store = std::make_shared<SoupCookieStore>(folder / "Cookies.sqlite");
  }
  return *store;
}

void CookieStore::setShared(std::shared_ptr<CookieStore> store) {
  std::lock_guard lock(sharedMutex);
  sharedStore() = std::move(store);
}

std::shared_ptr<CookieStore> CookieStore::makeInMemory() { return std::make_shared<SoupCookieStore>(); }

}  // namespace tw
