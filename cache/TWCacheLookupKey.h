#pragma once

#include <string>
#include <string_view>

namespace tw {

// The key under which the cache looks a request URL up: the decoded path, followed by "?" and the
// query when the query is a version suffix rather than parameters. Plain string code with the
// same result as matching the query against ".*?((.+=.*)(&?))+": a query is made of parameters
// exactly when it holds an "=" that is not its first character. Version suffixes never do,
// because content hashes carry no padding.
class TWCacheLookupKey {
 public:
  enum class TrailingSlash {
    Ignore,  // a directory URL "/app/" is looked up as "/app"
    Keep,    // a URL whose text ends in "/" gets "/" appended to its key (the interception test)
  };

  static std::string forURL(std::string_view url, TrailingSlash rule);
  static bool queryIsParameters(std::string_view query);
};

}  // namespace tw
