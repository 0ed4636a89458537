/*
 * Keeps process-wide overrides for the extra CA file and the resolve list, and each falls back to
 * an environment variable when code has not set it. resolvedHosts sends the list through
 * parseResolveList to get entries, then reads each entry with parseResolveEntry and drops those it
 * rejects. One mutex guards both overrides.
 */
#include "platform/net/NetworkSettings.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace tw {
namespace {

struct Overrides {
  std::mutex mutex;
  // The outer optional says whether code set a value, and the inner one is that value. A value set
  // as absent still hides the environment variable.
  std::optional<std::optional<std::filesystem::path>> caFile;
  std::optional<std::optional<std::string>> resolve;
};

Overrides& overrides() {
  static Overrides instance;
  return instance;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset.
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::filesystem::path> NetworkSettings::extraCAFile() {
  {
    std::lock_guard lock(overrides().mutex);
    if (overrides().caFile) return *overrides().caFile;
  }
  if (auto value = environment("TIDEWELL_CA_FILE")) return std::filesystem::path(*value);
  return std::nullopt;
}

void NetworkSettings::setExtraCAFile(std::optional<std::filesystem::path> file) {
  std::lock_guard lock(overrides().mutex);
  overrides().caFile = std::move(file);
}

std::vector<std::string> NetworkSettings::resolveEntries() {
  std::optional<std::string> list;
  {
    std::lock_guard lock(overrides().mutex);
    if (overrides().resolve) list = *overrides().resolve;
  }
  if (!list) list = environment("TIDEWELL_RESOLVE");
  return list ? parseResolveList(*list) : std::vector<std::string>{};
}

void NetworkSettings::setResolve(std::optional<std::string> list) {
  std::lock_guard lock(overrides().mutex);
  overrides().resolve = std::move(list);
}

std::vector<NetworkSettings::ResolvedHost> NetworkSettings::resolvedHosts() {
  std::vector<ResolvedHost> hosts;
  for (const std::string& entry : resolveEntries()) {
    if (auto host = parseResolveEntry(entry)) hosts.push_back(std::move(*host));
  }
  return hosts;
}

std::optional<NetworkSettings::ResolvedHost> NetworkSettings::parseResolveEntry(const std::string& entry) {
  const size_t first = entry.find(':');
  const size_t second = first == std::string::npos ? std::string::npos : entry.find(':', first + 1);
  // Rejects an empty host, a missing second colon, an empty port and a port longer than five
  // digits; the length limit keeps stoi within int range.
  if (first == 0 || second == std::string::npos || second == first + 1 || second - first > 6)
    return std::nullopt;
  const std::string port = entry.substr(first + 1, second - first - 1);
  // The port must be digits in 1..65535, so "h:0:a" and "h:70000:a" are rejected.
  if (!std::all_of(port.begin(), port.end(), ::isdigit) || std::stoi(port) == 0 || std::stoi(port) > 65535) {
    return std::nullopt;
  }
  // Only the first address is kept: "h:443:a1,a2" gives "a1". With no comma, the rest of the entry
  // is taken.
  std::string address = entry.substr(second + 1, entry.find(',', second) - second - 1);
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  if (address.empty()) return std::nullopt;
  return ResolvedHost{entry.substr(0, first), std::stoi(port), address};
}

std::vector<std::string> NetworkSettings::parseResolveList(const std::string& list) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string piece = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    piece.erase(0, piece.find_first_not_of(" \t"));
    // Trims blanks and tabs; an all-blank piece ends up empty, because both erases then clear it.
    piece.erase(piece.find_last_not_of(" \t") + 1);
    if (!piece.empty()) {
      // "host:port:addr" has a port between its first two colons; a bare address continues the
      // entry before it.
      size_t first = piece.find(':');
      size_t second = first == std::string::npos ? std::string::npos : piece.find(':', first + 1);
      // Digits are required between the colons so that IPv6 addresses continue an entry: "[::1]"
      // has adjacent colons and "2001:db8::1" has letters there.
      bool isEntry = second != std::string::npos && second > first + 1 &&
                     std::all_of(piece.begin() + static_cast<long>(first) + 1,
                                 piece.begin() + static_cast<long>(second), ::isdigit);
      // A first piece that is not an entry still starts one, and parseResolveEntry rejects it
      // later. Later pieces are rejoined without their blanks: "h:1:a, b" gives "h:1:a,b".
      if (isEntry || entries.empty()) {
        entries.push_back(piece);
      } else {
        entries.back() += "," + piece;
      }
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return entries;
}

}  // namespace tw
