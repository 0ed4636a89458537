#include "platform/PropertyListPrecheck.h"

#include <algorithm>

#include "platform/BinaryPropertyListReader.h"

namespace tw {
namespace {

// XML text cannot hold a NUL at all; the nesting is counted on the container tags. Comments and
// character data are skipped as the parser skips them, so a tag inside one does not count.
std::optional<std::string> xmlProblem(std::string_view text, size_t maxDepth) {
  if (text.find('\0') != std::string_view::npos) return "a property list text with a NUL character";
  size_t depth = 0;
  for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("<!--") || rest.starts_with("<![CDATA[")) {
      at = text.find(rest[2] == '-' ? "-->" : "]]>", at);
      if (at == std::string_view::npos) break;  // unterminated: the parser refuses it
      continue;
    }
    const bool closing = rest.size() > 1 && rest[1] == '/';
    const size_t nameStart = at + 1 + (closing ? 1 : 0);
    const size_t nameEnd = std::min(text.find_first_of(" \t\r\n/>", nameStart), text.size());
    const std::string_view name = text.substr(nameStart, nameEnd - nameStart);
    if (name != "dict" && name != "array") continue;
    const size_t end = text.find('>', nameEnd);
    if (end == std::string_view::npos) break;
    if (closing) {
      if (depth > 0) --depth;
    } else if (text[end - 1] != '/' && ++depth > maxDepth) {
      return "a property list nested deeper than " + std::to_string(maxDepth) + " levels";
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> PropertyListPrecheck::problemOf(std::string_view bytes, int maxDepth) {
  // libplist's binary reader is never used: BinaryPropertyListReader checks what it reads.
  if (BinaryPropertyListReader::isBinary(bytes)) return "a binary property list, which libplist is not given";
  return xmlProblem(bytes, static_cast<size_t>(maxDepth < 0 ? 0 : maxDepth));
}

}  // namespace tw
