#include "platform/container/DownloadFileName.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Utf8.h"

namespace tw {

namespace {

constexpr int kMaxNumber = 9999;

// The length of the UTF-8 sequence text starts with, and its code point; 0 when it is none.
size_t decodeUtf8(std::string_view text, char32_t& code) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  size_t length = first < 0x80           ? 1
                  : (first >> 5) == 0x6  ? 2
                  : (first >> 4) == 0xE  ? 3
                  : (first >> 3) == 0x1E ? 4
                                         : 0;
  if (length == 0 || length > text.size()) return 0;
  code = length == 1 ? first : first & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Characters that change how a name reads without being seen: controls (C0, DEL, C1) and the
// marks and overrides of text direction ("report\u202Etxt.exe" shows as "reportexe.txt").
bool isHidden(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x200E || code == 0x200F ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

std::string_view trimmedBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The extension with its dot ("" for none): what follows the last dot, when the dot is not first.
size_t extensionStart(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

}  // namespace

std::string DownloadFileName::safeName(std::string_view suggested) {
  std::string clean;
  for (size_t at = 0; at < suggested.size();) {
    char32_t code = 0;
    const size_t length = decodeUtf8(suggested.substr(at), code);
    if (length == 0) {
      ++at;
      continue;
    }
    if (code == '/' || code == '\\') {
      clean += '_';
    } else if (!isHidden(code)) {
      clean.append(suggested.substr(at, length));
    }
    at += length;
  }
  std::string_view name = trimmedBlanks(clean);
  while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.remove_prefix(1);
  if (name.empty()) return kFallbackName;
  if (name.size() <= kMaxBytes) return std::string(name);
  // Too long: the stem is cut, the extension (when short) kept.
  const std::string_view extension = name.substr(extensionStart(name));
  const std::string_view kept = extension.size() <= 20 ? extension : std::string_view();
  return std::string(utf8Prefix(name, kMaxBytes - kept.size())) + std::string(kept);
}

Result<std::filesystem::path> DownloadFileName::reserve(const std::filesystem::path& folder,
                                                        const std::string& name) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return Status::ioError("cannot make the folder " + folder.string() + ": " + error.message());
  const std::string_view whole(name);
  const std::string stem(whole.substr(0, extensionStart(whole)));
  const std::string extension(whole.substr(stem.size()));
  for (int number = 0; number <= kMaxNumber; ++number) {
    const std::filesystem::path candidate =
        folder / (number == 0 ? name : stem + " (" + std::to_string(number) + ")" + extension);
    // O_EXCL: the name is taken by whoever creates it first, so nothing is ever replaced.
    const int descriptor = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor >= 0) {
      ::close(descriptor);
      return candidate;
    }
    if (errno != EEXIST) {
      return Status::ioError("cannot create " + candidate.string() + ": " + std::strerror(errno));
    }
  }
  return Status::ioError("every name for " + name + " is taken in " + folder.string());
}

}  // namespace tw
