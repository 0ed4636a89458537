#pragma once

#include <functional>
#include <string>

#include "platform/Task.h"
#include "platform/net/URLError.h"

namespace tw {

// Hands out the API key that authorises OTLP log requests.
class TWApiKeyManager {
 public:
  // fresh: the key was just fetched from the server rather than taken from the cache.
  using SuccessHandler = std::function<void(const std::string& key, bool fresh)>;
  // Errors carry a domain, a code and a description (URLError's shape, whatever the domain).
  using FailureHandler = std::function<void(const URLError& error)>;

  virtual ~TWApiKeyManager() = default;

  // Forgets the cached key, then calls completion.
  virtual void invalidateApiKeyWithCompletionHandler(Task completion) = 0;
  // Delivers a key, or the reason none could be had.
  virtual void getApiKeyWithSuccessHandler(SuccessHandler success, FailureHandler failure) = 0;
};

}  // namespace tw
