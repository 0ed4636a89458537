#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

// HTTP header fields; names compare without regard to case and keep the spelling first set.
using HTTPHeaders = std::map<std::string, std::string, CaseInsensitiveLess>;

// A header name of RFC 9110 token characters: anything else would make a malformed or split
// header line.
bool isHeaderName(std::string_view name);
// A header value HTTP can carry: no line break, no NUL.
bool isHeaderValue(std::string_view value);

}  // namespace tw
