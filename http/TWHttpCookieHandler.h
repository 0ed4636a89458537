#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/net/HTTPHeaders.h"

namespace tw {

// Where the cookies of native requests come from and go to. Completions may run on any thread.
class TWHttpCookieHandler {
 public:
  virtual ~TWHttpCookieHandler() = default;

  // The request header fields carrying the stored cookies for url: normally the single field
  // "Cookie", or none.
  virtual void getPersistedCookiesForUrl(const std::optional<std::string>& url,
                                         std::function<void(HTTPHeaders fields)> completionHandler) = 0;

  // The cookie text the page's holder may be given for url: HttpOnly cookies never reach script.
  // Empty when there are none.
  virtual void getCookieTextForPageForUrl(const std::string& url,
                                          std::function<void(std::string cookieText)> completionHandler) = 0;

  // Stores the cookies that the response header fields set, as received from url.
  virtual void persistCookiesFromResponseHeaders(const HTTPHeaders& fields, const std::string& url,
                                                 std::function<void()> completionHandler) = 0;
};

}  // namespace tw
