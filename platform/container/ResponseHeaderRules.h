#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Json.h"

namespace tw {

// Header fields the app adds to the answers under its origin, by path pattern: "ResponseHeaders"
// in tidewell.json,
//   {"/MyApp/*": {"Cross-Origin-Opener-Policy": "same-origin"}, "*.html": {"Content-Security-Policy": "..."}}
// A pattern is a path from the origin's root in which "*" stands for any run of characters, "/"
// included. Every matching pattern adds its fields; where several name the same field (in any
// letter case), the longest pattern wins, and between patterns of one length the later in sort
// order. Immutable once read: any thread.
class ResponseHeaderRules {
 public:
  using Fields = std::vector<std::pair<std::string, std::string>>;

  ResponseHeaderRules() = default;

  // Reads the configuration's value. Throws std::invalid_argument with the problem: not an
  // object, a pattern that does not start with "/" or "*", a field name that is no HTTP token, a
  // value that is no text or holds a line break, or a field the shell sets itself
  // (Content-Length, Content-Range, Content-Encoding, Transfer-Encoding, Connection).
  static ResponseHeaderRules fromJson(const Json& value);

  bool empty() const { return rules_.empty(); }
  // The fields for a decoded URL path, in the order the winning rules give them.
  Fields fieldsFor(std::string_view path) const;

  // Whether pattern matches path ("*" any run of characters).
  static bool matches(std::string_view pattern, std::string_view path);

 private:
  struct Rule {
    std::string pattern;
    Fields fields;
  };
  std::vector<Rule> rules_;  // shortest pattern first
};

}  // namespace tw
