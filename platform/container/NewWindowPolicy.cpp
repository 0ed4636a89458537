#include "platform/container/NewWindowPolicy.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace tw {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// scheme://host[:port] of url, lower case, without the scheme's default port; empty when url has no
// host.
std::string originOf(const std::string& url) {
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos || schemeEnd == 0) return {};
  const std::string scheme = lower(url.substr(0, schemeEnd));
  if (!std::all_of(scheme.begin(), scheme.end(),
                   [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; })) {
    return {};
  }
  const size_t start = schemeEnd + 3;
  const size_t end = url.find_first_of("/?#", start);
  std::string authority = lower(url.substr(start, end == std::string::npos ? std::string::npos : end - start));
  if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (authority.empty() || authority.front() == ':') return {};
  if ((scheme == "https" && authority.ends_with(":443")) || (scheme == "http" && authority.ends_with(":80"))) {
    authority.erase(authority.rfind(':'));
  }
  return scheme + "://" + authority;
}

// The entries of a list separated by blanks or commas.
std::vector<std::string> entriesOf(const std::string& listed) {
  std::vector<std::string> entries;
  for (size_t at = 0; at < listed.size();) {
    const size_t end = std::min(listed.find_first_of(" \t\n,", at), listed.size());
    if (end > at) entries.push_back(listed.substr(at, end - at));
    at = end + 1;
  }
  return entries;
}

// The origin an entry of "PopupOrigins" names: an origin and nothing more (a path, query or user
// name would never match a page's origin); one trailing slash is forgiven.
std::optional<std::string> popupOriginOf(std::string entry) {
  if (entry.ends_with("/")) entry.pop_back();
  std::string origin = originOf(entry);
  if (origin.empty() || entry.find_first_of("/?#@", entry.find("://") + 3) != std::string::npos) {
    return std::nullopt;
  }
  return origin;
}

}  // namespace

NewWindowPolicy::NewWindowPolicy(std::string appOrigin, const ShellPreferences& preferences)
    : appOrigin_(originOf(appOrigin + "/")) {
  for (const std::string& entry : entriesOf(preferences.getString(kPopupOriginsPreference))) {
    if (auto origin = popupOriginOf(entry)) popupOrigins_.push_back(std::move(*origin));
  }
}

Result<std::vector<std::string>> NewWindowPolicy::parsePopupOrigins(const ShellPreferences& preferences) {
  std::vector<std::string> origins;
  for (const std::string& entry : entriesOf(preferences.getString(kPopupOriginsPreference))) {
    auto origin = popupOriginOf(entry);
    if (!origin) {
      return Status::invalidArgument("\"" + entry + "\" in \"" + kPopupOriginsPreference +
                                     "\" is not an origin (scheme://host[:port])");
    }
    origins.push_back(std::move(*origin));
  }
  return origins;
}

bool NewWindowPolicy::isShownInWebView(const std::string& url) {
  const std::string scheme = lower(url.substr(0, url.find(':')));
  return scheme == "tidewell" || scheme == "https" || scheme == "http" || scheme == "about" ||
         scheme == "data" || scheme == "blob";
}

NewWindowDisposition NewWindowPolicy::decide(const std::string& url, bool userInitiated) const {
  if (!userInitiated) return NewWindowDisposition::Refused;
  // A blank window belongs to its opener, which fills it or sends it on (a sign-in library's way).
  if (url.empty() || lower(url) == "about:blank") return NewWindowDisposition::AppWindow;
  if (lower(url).starts_with("javascript:")) return NewWindowDisposition::Refused;
  if (!isShownInWebView(url)) return NewWindowDisposition::DesktopBrowser;
  const std::string scheme = lower(url.substr(0, url.find(':')));
  if (scheme == "blob") {
    // A blob's address names the origin that made it.
    return originOf(url.substr(5)) == appOrigin_ ? NewWindowDisposition::AppWindow
                                                 : NewWindowDisposition::Refused;
  }
  const std::string origin = originOf(url);
  if (origin.empty()) return NewWindowDisposition::Refused;  // data:, about: pages of their own
  if (origin == appOrigin_) return NewWindowDisposition::AppWindow;
  if (std::find(popupOrigins_.begin(), popupOrigins_.end(), origin) != popupOrigins_.end()) {
    return NewWindowDisposition::Popup;
  }
  // The desktop's browser takes the web; another origin under the app's own scheme is nobody's.
  return scheme == "https" || scheme == "http" ? NewWindowDisposition::DesktopBrowser
                                               : NewWindowDisposition::Refused;
}

}  // namespace tw
