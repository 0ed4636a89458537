/*
 * Checks and writes the fields of a Debian control file. The static predicates check names,
 * versions and maintainers character by character. validate runs them and a control-character
 * check over the free-text fields, returning the first failure as a message that never echoes a
 * control character. text validates again before building the file, and continuationLines turns
 * the long description into indented continuation lines.
 */
#include "apps/package/DebianControl.h"

#include <algorithm>
#include <stdexcept>

#include "platform/ControlCharacters.h"

namespace tw {
namespace {

// Compares ASCII ranges directly, so no locale changes the result.
bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool isAlnum(char c) { return isLowerAlnum(c) || (c >= 'A' && c <= 'Z'); }

// Text of a field given by outside input, quoted for a message without driving a terminal.
std::string shown(std::string_view text) {
  return hasControlCharacter(text) ? std::string("(text with a control character)")
                                   : "\"" + std::string(text) + "\"";
}

// The extended description as a control file continues a field: every line indented by one
// blank, an empty line written " ." (a line of its own would end the paragraph).
std::string continuationLines(std::string_view text) {
  std::string lines;
  size_t start = 0;
  // Since start may equal the size, the text after the last line break also becomes a line.
  // "a\n\nb" gives " a\n .\n b\n", and "a\n" gives " a\n .\n".
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // A line of blanks only is written as an empty one.
    lines += line.find_first_not_of(' ') == std::string_view::npos ? " ." : " " + std::string(line);
    lines += "\n";
    start = end + 1;
  }
  return lines;
}

}  // namespace

bool DebianControl::isPackageName(std::string_view name) {
  // For example, "ab" and "0ad" pass, while "a", "-x" and "Ab" fail.
  if (name.size() < 2 || !isLowerAlnum(name.front())) return false;
  for (char c : name) {
    if (!isLowerAlnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool DebianControl::isVersion(std::string_view version) {
  // "1.0-2" passes, while "1.0-" and "v1" fail. ":" is not among the allowed characters, so no
  // epoch gets through.
  if (version.empty() || version.front() < '0' || version.front() > '9' || version.back() == '-')
    return false;
  for (char c : version) {
    if (!isAlnum(c) && c != '.' && c != '+' && c != '~' && c != '-') return false;
  }
  return true;
}

bool DebianControl::isMaintainer(std::string_view maintainer) {
  const size_t open = maintainer.find(" <");
  if (open == 0 || open == std::string_view::npos || hasControlCharacter(maintainer)) return false;
  if (maintainer.find_first_not_of(' ') == open || !maintainer.ends_with('>')) return false;
  const std::string_view address = maintainer.substr(open + 2, maintainer.size() - open - 3);
  const size_t at = address.find('@');
  // The "@" needs text on both sides. Neither address nor name may hold "<", ">" or ",", and the
  // address may hold no blank either.
  return at != 0 && at != std::string_view::npos && at + 1 < address.size() &&
         address.find_first_of("<> ,") == std::string_view::npos &&
         maintainer.substr(0, open).find_first_of("<>,") == std::string_view::npos;
}

Status DebianControl::validate() const {
  if (!isPackageName(package)) {
    return Status::invalidArgument(
        shown(package) +
        " is no Debian package name (two or more lower-case letters, digits, \"+\", "
        "\"-\" and \".\", starting with a letter or digit)");
  }
  if (!isVersion(version)) {
    return Status::invalidArgument(shown(version) +
                                   " is no package version (it starts with a digit; letters, digits, \".\", "
                                   "\"+\", \"~\" and \"-\")");
  }
  // The architecture is held to the package name's rules, which "all" and "amd64" meet.
  if (!isPackageName(architecture))
    return Status::invalidArgument(shown(architecture) + " is no architecture");
  if (!isMaintainer(maintainer)) {
    return Status::invalidArgument(shown(maintainer) + " is no maintainer (\"Name <address>\" on one line)");
  }
  for (const auto& [field, value] :
       {std::pair{"Depends", &depends}, std::pair{"Section", &section}, std::pair{"Priority", &priority}}) {
    if (hasControlCharacter(*value)) {
      return Status::invalidArgument(std::string("the field ") + field + " cannot hold a control character");
    }
  }
  if (summary.find_first_not_of(' ') == std::string::npos || hasControlCharacter(summary)) {
    return Status::invalidArgument("a package's description needs a summary line without control characters");
  }
  // Each line is checked without its break, so "\n" is the one control character let through.
  // start <= size also covers the text after the last break.
  for (size_t start = 0; start <= longDescription.size();) {
    const size_t end = std::min(longDescription.find('\n', start), longDescription.size());
    if (hasControlCharacter(std::string_view(longDescription).substr(start, end - start))) {
      return Status::invalidArgument(
          "a package's description cannot hold a control character but line breaks");
    }
    start = end + 1;
  }
  return Status::ok();
}

std::string DebianControl::text() const {
  // Validated again because the fields are public and may have changed since an earlier validate.
  if (const Status valid = validate(); !valid.isOk()) throw std::invalid_argument(valid.message());
  std::string control = "Package: " + package + "\nVersion: " + version + "\nArchitecture: " + architecture +
                        "\nMaintainer: " + maintainer +
                        "\nInstalled-Size: " + std::to_string(installedSizeKiB) + "\n";
  // An empty Depends is left out rather than written empty.
  if (!depends.empty()) control += "Depends: " + depends + "\n";
  control += "Section: " + section + "\nPriority: " + priority + "\nDescription: " + summary + "\n";
  if (!longDescription.empty()) control += continuationLines(longDescription);
  return control;
}

// For example, "notes", "1.0" and "all" give "notes_1.0_all.deb".
std::string DebianControl::fileName() const { return package + "_" + version + "_" + architecture + ".deb"; }

}  // namespace tw
