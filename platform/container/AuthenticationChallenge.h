#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tw {

struct URLCredential {
  std::string user;
  std::string password;
  bool persist = false;  // kept for the session only otherwise
};

// A server asks the web view for credentials. Exactly one completion is used; dropping the
// challenge unanswered gives the platform's default handling. Main thread.
class AuthenticationChallenge {
 public:
  enum class Disposition { UseCredential, PerformDefaultHandling, CancelAuthenticationChallenge };

  virtual ~AuthenticationChallenge() = default;

  virtual std::string host() const = 0;
  virtual int port() const = 0;
  virtual std::string realm() const = 0;
  virtual int previousFailureCount() const = 0;

  virtual void complete(Disposition disposition, const std::optional<URLCredential>& credential) = 0;
};

// A plug-in that wants the web view's authentication challenges implements this.
class AuthenticationChallengeDelegate {
 public:
  virtual ~AuthenticationChallengeDelegate() = default;
  virtual void didReceiveAuthenticationChallenge(
      const std::shared_ptr<AuthenticationChallenge>& challenge) = 0;
};

}  // namespace tw
