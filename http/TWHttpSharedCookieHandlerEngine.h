#pragma once

#include "http/TWHttpCookieHandler.h"

namespace tw {

// The cookie handler over the process-wide cookie store; it keeps no state. Completions run at once
// on the calling thread. Any thread.
class TWHttpSharedCookieHandlerEngine final : public TWHttpCookieHandler {
 public:
  void getPersistedCookiesForUrl(const std::optional<std::string>& url,
                                 std::function<void(HTTPHeaders fields)> completionHandler) override;
  void getCookieTextForPageForUrl(const std::string& url,
                                  std::function<void(std::string cookieText)> completionHandler) override;
  void persistCookiesFromResponseHeaders(const HTTPHeaders& fields, const std::string& url,
                                         std::function<void()> completionHandler) override;
};

}  // namespace tw
