#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace tw {

// How an operation that can fail in an expected way came out: ok, or the kind of failure and a
// message that says why, fit for the log or the page. Failures a caller is meant to handle travel
// as a Status (or a Result<T>); exceptions are kept for configuration errors at start-up, which
// end it.
class [[nodiscard]] Status {
 public:
  enum class Code {
    Ok,
    InvalidArgument,  // the caller's input is malformed or out of range
    NotFound,         // what was asked for is not there
    IOError,          // the file system refused
    Corrupt,          // stored or received data fails its checks
    Unavailable,      // held by someone else for now
  };

  Status() = default;
  static Status ok() { return {}; }
  static Status invalidArgument(std::string message) { return {Code::InvalidArgument, std::move(message)}; }
  static Status notFound(std::string message) { return {Code::NotFound, std::move(message)}; }
  static Status ioError(std::string message) { return {Code::IOError, std::move(message)}; }
  static Status corrupt(std::string message) { return {Code::Corrupt, std::move(message)}; }
  static Status unavailable(std::string message) { return {Code::Unavailable, std::move(message)}; }

  bool isOk() const { return code_ == Code::Ok; }
  Code code() const { return code_; }
  // Empty when ok.
  const std::string& message() const { return message_; }

  bool operator==(const Status&) const = default;

 private:
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}

  Code code_ = Code::Ok;
  std::string message_;
};

// A value, or the Status of the failure that left none.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : outcome_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  // failure must not be ok: an ok Result carries a value.
  Result(Status failure) : outcome_(std::move(failure)) {  // NOLINT(google-explicit-constructor)
    assert(!std::get<Status>(outcome_).isOk());
  }

  bool isOk() const { return std::holds_alternative<T>(outcome_); }
  // Ok when there is a value.
  Status status() const { return isOk() ? Status::ok() : std::get<Status>(outcome_); }

  // Only when isOk().
  T& value() & { return std::get<T>(outcome_); }
  const T& value() const& { return std::get<T>(outcome_); }
  T&& value() && { return std::get<T>(std::move(outcome_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Status> outcome_;
};

}  // namespace tw
