/*
 * Fetches over one loopback TCP connection. The constructor connects and turns off Nagle's delay.
 * get writes a GET, then calls fill until buffer_ holds the head and then the whole body sized by
 * Content-Length. It then erases exactly that answer, so any bytes read past it stay in buffer_
 * for the next call. Calls must come one after another, because each get takes the next answer in
 * buffer_ as its own.
 */
#include "bench/HttpKeepAliveClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace tw::bench {

namespace {

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

HttpKeepAliveClient::HttpKeepAliveClient(int port) : port_(port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
  // Requests are small and sent whole: waiting to coalesce them would only add latency.
  int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

HttpKeepAliveClient::~HttpKeepAliveClient() { ::close(fd_); }

void HttpKeepAliveClient::fill() {
  char chunk[64 * 1024];
  // A short read is fine because callers loop, but 0 (peer closed) or an error ends the connection
  // for good.
  const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
  if (got <= 0) throw std::runtime_error("connection closed by 127.0.0.1:" + std::to_string(port_));
  buffer_.append(chunk, static_cast<size_t>(got));
}

HttpKeepAliveClient::Answer HttpKeepAliveClient::get(const std::string& pathAndQuery) {
  const std::string request = "GET " + pathAndQuery +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                              "\r\nAccept: */*\r\n\r\n";
  for (size_t sent = 0; sent < request.size();) {
    const ssize_t wrote = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) throw std::runtime_error("cannot send to 127.0.0.1:" + std::to_string(port_));
    sent += static_cast<size_t>(wrote);
  }

  size_t headEnd = 0;
  while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) fill();
  // Lowercasing lets the status line and header name match regardless of the server's case.
  const std::string head = lowercase(buffer_.substr(0, headEnd));
  Answer answer;
  if (head.rfind("http/1.1 ", 0) != 0) throw std::runtime_error("not an HTTP/1.1 answer: " + head);
  // 9 is the length of "http/1.1 ", so "http/1.1 200 ok" gives 200.
  answer.statusCode = std::atoi(head.c_str() + 9);
  const size_t length = head.find("\r\ncontent-length:");
  if (length == std::string::npos) throw std::runtime_error("answer without Content-Length: " + head);
  // 17 is the length of "\r\ncontent-length:". strtoull skips the spaces after the colon.
  answer.bodyBytes = std::strtoull(head.c_str() + length + 17, nullptr, 10);

  // With the blank line found at 120 and a 500-byte body, 624 bytes make up this answer.
  const size_t total = headEnd + 4 + answer.bodyBytes;
  while (buffer_.size() < total) fill();
  buffer_.erase(0, total);
  return answer;
}

}  // namespace tw::bench
