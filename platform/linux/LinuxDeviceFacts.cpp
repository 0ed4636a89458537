/*
 * Answers device questions from system files, each falling back or giving up when its file is
 * missing. The vendor identifier reads the machine-id file and parses its 32 hex digits. It then
 * hashes the app id to 16 bytes, keys an HMAC-SHA256 with the machine bytes and formats the result
 * as a version-4 UUID string. The hardware model comes from the DMI product name and the system
 * version from os-release's VERSION_ID, both falling back to uname. The file paths come from
 * Sources, so each fact can be read from other files.
 */
#include "platform/linux/LinuxDeviceFacts.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sys/utsname.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/Crypto.h"
#include "platform/FileLocations.h"

namespace tw {
namespace {

// Absent only when the file cannot be opened; an empty file gives an empty string.
std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) {
    return {};
  }
  // For two spaces, then ab, then a newline, first is 2 and the last non-space is 3, so substr(2,
  // 2) gives ab.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One value of an os-release file (shell-like KEY=VALUE lines, values optionally quoted).
std::optional<std::string> osReleaseValue(const std::string& content, const std::string& key) {
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    line = trimmed(line);
    // rfind at position 0 is a prefix test. Including the '=' keeps key VERSION from matching a
    // VERSION_ID line. The first matching line wins.
    if (line.rfind(key + "=", 0) != 0) {
      continue;
    }
    std::string value = line.substr(key.size() + 1);
    // Quotes are stripped only when both ends match: VERSION_ID="12" gives 12, while a lone
    // leading quote stays.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

struct utsname kernel() {
  // Zeroed first, so a failed uname leaves empty strings.
  struct utsname info {};
  ::uname(&info);
  return info;
}

}  // namespace

LinuxDeviceFacts::LinuxDeviceFacts(std::string appId) : LinuxDeviceFacts(std::move(appId), Sources{}) {}

LinuxDeviceFacts::LinuxDeviceFacts(std::string appId, Sources sources)
    : appId_(std::move(appId)), sources_(std::move(sources)) {}

std::optional<std::array<uint8_t, 16>> LinuxDeviceFacts::parseMachineId(const std::string& text) {
  const std::string id = trimmed(text);
  if (id.size() != 32) {
    return std::nullopt;  // also "uninitialized", which systemd writes before first boot completes
  }
  std::array<uint8_t, 16> bytes{};
  bool allZero = true;
  for (size_t i = 0; i < 16; ++i) {
    const int high = hexValue(id[2 * i]);
    const int low = hexValue(id[2 * i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    // For example the digits 3f give 3 << 4 | 15 = 63.
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
    allZero = allZero && bytes[i] == 0;
  }
  if (allZero) {
    return std::nullopt;
  }
  return bytes;
}

std::array<uint8_t, 16> LinuxDeviceFacts::appIdBytes(const std::string& appId) {
  std::array<uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(appId.data()), appId.size(), digest.data());
  std::array<uint8_t, 16> bytes{};
  // SHA-256 yields 32 bytes; only the first 16 are kept.
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());
  return bytes;
}

std::array<uint8_t, 16> LinuxDeviceFacts::appSpecificId(const std::array<uint8_t, 16>& machineId,
                                                        const std::array<uint8_t, 16>& appId) {
  std::array<uint8_t, EVP_MAX_MD_SIZE> mac{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), machineId.data(), static_cast<int>(machineId.size()), appId.data(), appId.size(),
       mac.data(), &length);
  std::array<uint8_t, 16> id{};
  std::copy_n(mac.begin(), id.size(), id.begin());
  // For example 0xA7 becomes 0x47 here, and 0xF3 at byte 8 becomes 0xB3.
  id[6] = static_cast<uint8_t>((id[6] & 0x0F) | 0x40);  // version 4
  id[8] = static_cast<uint8_t>((id[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return id;
}

std::optional<std::string> LinuxDeviceFacts::vendorIdentifier() const {
  // Any read or parse failure gives no identifier at all rather than a fallback.
  const auto content = readFile(sources_.machineId);
  if (!content) {
    return std::nullopt;
  }
  const auto machine = parseMachineId(*content);
  if (!machine) {
    return std::nullopt;
  }
  // The raw machine id must not leave the machine: only the keyed hash of it does.
  return uuidString(appSpecificId(*machine, appIdBytes(appId_)));
}

std::string LinuxDeviceFacts::hardwareModel() const {
  if (const auto product = readFile(sources_.productName)) {
    if (std::string name = trimmed(*product); !name.empty()) {
      return name;
    }
  }
  return kernel().machine;
}

std::string LinuxDeviceFacts::systemName() const { return "Linux"; }

std::string LinuxDeviceFacts::systemVersion() const {
  if (const auto content = readFile(sources_.osRelease)) {
    if (auto version = osReleaseValue(*content, "VERSION_ID"); version && !version->empty()) {
      return *version;
    }
  }
  return kernel().release;
}

std::shared_ptr<DeviceFacts> DeviceFacts::createPlatformDefault() {
  return std::make_shared<LinuxDeviceFacts>(FileLocations::appId());
}

}  // namespace tw
