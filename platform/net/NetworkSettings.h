#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw {

// Process-wide settings of the network layer that exist for development and tests. TLS is always
// verified; these only add trust and name mappings:
//   TIDEWELL_CA_FILE  a PEM file of extra CA certificates trusted beside the system store
//   TIDEWELL_RESOLVE  host-to-address mappings in curl's "host:port:addr" form, comma separated
// Values set in code win over the environment. Sessions read them when a connection is made.
// Any thread.
class NetworkSettings {
 public:
  // One mapping of TIDEWELL_RESOLVE.
  struct ResolvedHost {
    std::string host;
    int port = 0;
    std::string address;  // the first address of the entry, without IPv6 brackets

    bool operator==(const ResolvedHost&) const = default;
  };

  static std::optional<std::filesystem::path> extraCAFile();
  static void setExtraCAFile(std::optional<std::filesystem::path> file);

  // Each "host:port:addr" entry; an entry may list several addresses ("h:443:a1,a2"), so a piece
  // without a host and port continues the entry before it.
  static std::vector<std::string> resolveEntries();
  static void setResolve(std::optional<std::string> list);
  // The entries read apart; an entry that does not read as "host:port:addr" is left out.
  static std::vector<ResolvedHost> resolvedHosts();
  static std::optional<ResolvedHost> parseResolveEntry(const std::string& entry);

  // Splits a TIDEWELL_RESOLVE value into entries (exposed for tests).
  static std::vector<std::string> parseResolveList(const std::string& list);
};

}  // namespace tw
