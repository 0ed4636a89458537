/*
 * Reads response header rules from JSON: each key is a path pattern, and its value is an object of
 * header fields. fromJson rejects bad patterns, names and values by throwing invalid_argument, and
 * orders the rules by pattern length. fieldsFor applies every matching rule in that order, so a
 * later rule's value replaces an earlier one with the same name in any letter case.
 */
#include "platform/container/ResponseHeaderRules.h"

#include <algorithm>
#include <stdexcept>

namespace tw {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The four-iterator std::equal returns false when the lengths differ, so a mere prefix never
  // counts as equal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// RFC 9110 token characters.
bool isTokenChar(unsigned char c) {
  return std::isalnum(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view name) {
  // An empty name is rejected.
  return !name.empty() && std::all_of(name.begin(), name.end(), isTokenChar);
}

// The fields that frame the answer: the shell sets them from the body it sends.
bool isFramingField(std::string_view name) {
  for (std::string_view framing :
       {"Content-Length", "Content-Range", "Content-Encoding", "Transfer-Encoding", "Connection"}) {
    if (equalsIgnoringCase(name, framing)) return true;
  }
  return false;
}

}  // namespace

ResponseHeaderRules ResponseHeaderRules::fromJson(const Json& value) {
  if (!value.is_object()) throw std::invalid_argument("must be an object of path patterns");
  ResponseHeaderRules rules;
  for (const auto& [pattern, fields] : value.items()) {
    const std::string where = "pattern \"" + pattern + "\"";
    if (!pattern.starts_with('/') && !pattern.starts_with('*')) {
      throw std::invalid_argument(where + " must start with \"/\" or \"*\"");
    }
    if (!fields.is_object()) throw std::invalid_argument(where + " must name an object of header fields");
    Rule rule{pattern, {}};
    for (const auto& [name, text] : fields.items()) {
      if (!isToken(name))
        throw std::invalid_argument(where + ": \"" + name + "\" is not a header field name");
      // Framing fields are refused in any letter case, so "content-length" fails too.
      if (isFramingField(name)) {
        throw std::invalid_argument(where + ": \"" + name + "\" is set by the shell from the answer itself");
      }
      if (!text.is_string())
        throw std::invalid_argument(where + ": the value of \"" + name + "\" must be a string");
      const std::string field = text.get<std::string>();
      // The explicit length 3 puts the NUL into the set as well, so a CR, an LF or a NUL in a
      // value is refused.
      if (field.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        throw std::invalid_argument(where + ": the value of \"" + name + "\" holds a line break");
      }
      rule.fields.emplace_back(name, field);
    }
    rules.rules_.push_back(std::move(rule));
  }
  // Items come in key order; the longer pattern is the more specific one and is applied last.
  std::stable_sort(rules.rules_.begin(), rules.rules_.end(),
                   [](const Rule& a, const Rule& b) { return a.pattern.size() < b.pattern.size(); });
  return rules;
}

ResponseHeaderRules::Fields ResponseHeaderRules::fieldsFor(std::string_view path) const {
  Fields result;
  for (const Rule& rule : rules_) {
    if (!matches(rule.pattern, path)) continue;
    for (const auto& [name, value] : rule.fields) {
      auto same = std::find_if(result.begin(), result.end(),
                               [&name](const auto& field) { return equalsIgnoringCase(field.first, name); });
      if (same == result.end()) {
        result.emplace_back(name, value);
      } else {
        *same = {name, value};
      }
    }
  }
  return result;
}

// "*" matches any run of characters, "/" included. For example, "/a*c" against "/abxc": "*" first
// takes nothing, "c" fails on "b" and then on "x", and each failure lets "*" take one more
// character, until "c" matches the final "c".
bool ResponseHeaderRules::matches(std::string_view pattern, std::string_view path) {
  // Greedy matching with one backtrack point: the last "*" seen takes one more character.
  size_t p = 0;
  size_t s = 0;
  size_t star = std::string_view::npos;
  size_t resume = 0;
  while (s < path.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // Remembers where the star stands and where the path stood, so a later mismatch can return
      // to this point.
      star = p++;
      resume = s;
    } else if (p < pattern.size() && pattern[p] == path[s]) {
      ++p;
      ++s;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      // Retries the rest of the pattern with the star swallowing one more path character.
      s = ++resume;
    } else {
      // A mismatch before any star ends the match.
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace tw
