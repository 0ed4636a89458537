#pragma once

#include <cstddef>
#include <string>

namespace tw::bench {

// The least a client can do to fetch over HTTP/1.1: one keep-alive connection to 127.0.0.1, a GET
// written and its answer read by Content-Length, nothing parsed beyond that. It shows what a
// server costs with next to no client cost on top. Throws std::runtime_error on a broken
// connection or an answer it cannot read (chunked bodies included).
class HttpKeepAliveClient {
 public:
  explicit HttpKeepAliveClient(int port);
  ~HttpKeepAliveClient();
  HttpKeepAliveClient(const HttpKeepAliveClient&) = delete;
  HttpKeepAliveClient& operator=(const HttpKeepAliveClient&) = delete;

  struct Answer {
    int statusCode = 0;
    size_t bodyBytes = 0;
  };
  // pathAndQuery starts with "/".
  Answer get(const std::string& pathAndQuery);

 private:
  void fill();

  int port_;
  int fd_ = -1;
  std::string buffer_;  // bytes read but not yet consumed
};

}  // namespace tw::bench
