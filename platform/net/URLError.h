#pragma once

#include <string>

namespace tw {

// A failed load: a domain, a code and a description. Transport failures use the URL-loading
// domain and its codes, so callers can tell a cancel from a time-out from a dead host.
struct URLError {
  static constexpr const char* kURLErrorDomain = "NSURLErrorDomain";

  enum Code : long {
    Unknown = -1,
    Cancelled = -999,
    BadURL = -1000,
    TimedOut = -1001,
    UnsupportedURL = -1002,
    CannotFindHost = -1003,
    CannotConnectToHost = -1004,
    NetworkConnectionLost = -1005,
    HTTPTooManyRedirects = -1007,
    // A redirect the request may not follow: from https to http, or out of its origin.
    RedirectRefused = -1022,
    ResourceUnavailable = -1008,
    NotConnectedToInternet = -1009,
    BadServerResponse = -1011,
    ZeroByteResource = -1014,
    CannotDecodeContentData = -1016,
    FileDoesNotExist = -1100,
    DataLengthExceedsMaximum = -1103,
    SecureConnectionFailed = -1200,
    ServerCertificateUntrusted = -1202,
    CannotCreateFile = -3000,
    CannotWriteToFile = -3003,
  };

  std::string domain = kURLErrorDomain;
  long code = Unknown;
  std::string description;
  // The HTTP status an error stands for, when it stands for one; 0 otherwise.
  int httpStatus = 0;

  static URLError make(long code, std::string description) {
    return URLError{kURLErrorDomain, code, std::move(description)};
  }
};

}  // namespace tw
