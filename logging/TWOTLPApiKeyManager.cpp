/*
 * Fetches the logger API key from the application's client-settings endpoint and caches it in user
 * defaults. Every public call hops onto one serial queue, which alone touches the handler lists
 * and the requesting_ flag. Callers arriving while a fetch is under way wait for its result, so
 * one request at a time is in flight. Success handlers get the key and whether it was just
 * fetched; failure handlers get the URL error.
 */
#include "logging/TWOTLPApiKeyManager.h"

#include "platform/Json.h"
#include "platform/UserDefaults.h"
#include "platform/net/URLSession.h"

namespace tw {

std::shared_ptr<TWOTLPApiKeyManager> TWOTLPApiKeyManager::managerWithHostname(
    const std::string& hostname, const std::string& applicationUrl,
    const URLSessionConfigurationSource& sessionConfiguration) {
  return std::make_shared<TWOTLPApiKeyManager>(hostname, applicationUrl, UserDefaults::standard(),
                                               sessionConfiguration);
}

TWOTLPApiKeyManager::TWOTLPApiKeyManager(std::string hostname, std::string applicationUrl,
                                         UserDefaults& defaults,
                                         const URLSessionConfigurationSource& sessionConfiguration)
    : hostname_(std::move(hostname)),
      applicationUrl_(std::move(applicationUrl)),
      defaults_(defaults),
      queue_(std::make_unique<SerialQueue>("com.Tidewell.TWLogger.ApiKey.queue")) {
  // Made here, not on first use: the session is used from the queue and from callers' threads.
  URLSessionConfiguration configuration = configurationFrom(sessionConfiguration);
  // Requests to the host share a single connection.
  configuration.maxConnectionsPerHost = 1;
  urlSession_ = URLSession::create(std::move(configuration));
}

// The session is cancelled before the queue is drained, so no new answer is queued while the last
// ones run against live members.
TWOTLPApiKeyManager::~TWOTLPApiKeyManager() {
  urlSession_->invalidateAndCancel();
  urlSession_.reset();
  queue_.reset();  // runs what the last answers queued
}

std::string TWOTLPApiKeyManager::getRestApiUrl() const {
  return "https://" + hostname_ + "/" + applicationUrl_ + "/moduleservices/clientsettingsinfo";
}

std::optional<std::string> TWOTLPApiKeyManager::getApiKeyFromUserDefaults() const {
  auto key = defaults_.stringForKey(kApiKeyDefaultsKey);
  // A stored empty text counts as no key, so a fetch follows.
  if (key && key->empty()) {
    return std::nullopt;
  }
  return key;
}

void TWOTLPApiKeyManager::storeApiKeyInUserDefaults(const std::optional<std::string>& key) {
  if (key) {
    defaults_.setString(kApiKeyDefaultsKey, *key);
  } else {
    // Absent removes the entry rather than storing an empty text.
    defaults_.removeObject(kApiKeyDefaultsKey);
  }
}

void TWOTLPApiKeyManager::invalidateApiKeyWithCompletionHandler(Task completion) {
  // Queued behind earlier calls: a get queued after this invalidation no longer finds the cached
  // key.
  queue_->async([this, completion = std::move(completion)] {
    storeApiKeyInUserDefaults(std::nullopt);
    if (completion) {
      completion();
    }
  });
}

void TWOTLPApiKeyManager::getApiKeyWithSuccessHandler(SuccessHandler success, FailureHandler failure) {
  queue_->async([this, success = std::move(success), failure = std::move(failure)] {
    if (auto key = getApiKeyFromUserDefaults()) {
      // false: the key came from the cache.
      success(*key, false);
      return;
    }
    successHandlers_.push_back(success);
    failureHandlers_.push_back(failure);
    // A fetch is already running; these handlers are answered when it ends.
    if (requesting_) {
      return;
    }
    requesting_ = true;
    // The session answers on its own threads; both callbacks hop back onto queue_ before touching
    // the handler lists.
    requestApiKeyWithSuccessHandler(
        [this](const std::string& key) { queue_->async([this, key] { finishFetch(key, std::nullopt); }); },
        [this](const URLError& error) {
          queue_->async([this, error] { finishFetch(std::nullopt, error); });
        });
  });
}

void TWOTLPApiKeyManager::finishFetch(const std::optional<std::string>& key,
                                      const std::optional<URLError>& error) {
  // The lists are moved out and cleared, and the flag reset, before any handler runs, so handlers
  // that call back into the manager find it idle with empty lists.
  auto successes = std::move(successHandlers_);
  auto failures = std::move(failureHandlers_);
  successHandlers_.clear();
  failureHandlers_.clear();
  requesting_ = false;
  if (key) {
    // The key is stored before the handlers run, so their follow-up calls find it cached.
    storeApiKeyInUserDefaults(key);
    for (const auto& success : successes) {
      success(*key, true);
    }
    return;
  }
  for (const auto& failure : failures) {
    failure(*error);
  }
}

void TWOTLPApiKeyManager::requestApiKeyWithSuccessHandler(std::function<void(const std::string& key)> success,
                                                          FailureHandler failure) {
  URLRequest request;
  request.url = getRestApiUrl();
  request.headers["Accept"] = "application/json";
  urlSession_
      ->dataTask(
          std::move(request),
          [success = std::move(success), failure = std::move(failure)](
              std::string body, std::optional<HTTPURLResponse> response, std::optional<URLError> error) {
            if (error) {
              failure(*error);
              return;
            }
            // No HTTP response counts as status 0, which fails like any non-200 status.
            const int status = response ? response->statusCode : 0;
            if (status != 200) {
              failure(URLError{kErrorDomain, -1, "Request failed with error code " + std::to_string(status),
                               status});
              return;
            }
            Json answer;
            try {
              answer = Json::parse(body);
            } catch (const Json::parse_error& parseError) {
              failure(URLError{"NSCocoaErrorDomain", 3840, parseError.what()});
              return;
            }
            const Json* value = &answer;
            // Walks clientSettings then LoggerApiKey: {"clientSettings":{"LoggerApiKey":"k"}}
            // yields "k"; a missing step or a non-object leaves null.
            for (const char* step : {"clientSettings", "LoggerApiKey"}) {
              value = (value && value->is_object() && value->contains(step)) ? &(*value)[step] : nullptr;
            }
            if (!value || !value->is_string() || value->get<std::string>().empty()) {
              failure(URLError{kErrorDomain, -999, "An unexpected error has occurred"});
              return;
            }
            success(value->get<std::string>());
          })
      ->resume();
}

}  // namespace tw
