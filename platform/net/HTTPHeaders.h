#pragma once

#include <map>
#include <optional>
#include <string>

namespace tw {

struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

// HTTP header fields; names compare without regard to case and keep the spelling first set.
using HTTPHeaders = std::map<std::string, std::string, CaseInsensitiveLess>;

}  // namespace tw
