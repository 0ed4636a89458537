#pragma once

#include <optional>
#include <string>

namespace tw {

// The outcome of one attempt to write a chunk, which decides what the buffered output does next.
struct VRLWriteResult {
  enum class Kind {
    // The server took the logs: they leave the store.
    Sent,
    // Worth trying again (network failure, server busy or down): the logs are kept and sending
    // backs off.
    Failed,
    // The server refused these logs for good (a malformed request): trying again would fail the
    // same way, so they are dropped.
    Rejected,
    // The endpoint does not exist on this server (404): after a few answers like this sending
    // stops until the next start; the logs stay stored.
    EndpointMissing,
  };

  Kind kind = Kind::Failed;
  // Seconds the server asked to wait before the next attempt (Retry-After).
  std::optional<double> retryAfter;
  // What went wrong, for the device log; empty on success.
  std::string description;

  static VRLWriteResult sent() { return {Kind::Sent, std::nullopt, {}}; }
  static VRLWriteResult failed(std::string description, std::optional<double> retryAfter = std::nullopt) {
    return {Kind::Failed, retryAfter, std::move(description)};
  }
  static VRLWriteResult rejected(std::string description) {
    return {Kind::Rejected, std::nullopt, std::move(description)};
  }
  static VRLWriteResult endpointMissing(std::string description) {
    return {Kind::EndpointMissing, std::nullopt, std::move(description)};
  }

  bool ok() const { return kind == Kind::Sent; }
};

}  // namespace tw
