#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tw {

// One version of the web application as its manifest describes it: the version token, every
// versioned resource URL (path followed by its suffix) and the two alias tables, resolved to
// versioned target URLs. Ready to hand to the cache engine.
class TWManifest {
 public:
  using Mappings = std::map<std::string, std::string>;

  TWManifest() = default;
  TWManifest(std::optional<std::string> versionToken, const std::vector<std::string>& urlVersions,
             const Mappings& urlMappings, const Mappings& urlMappingsNoCache);

  const std::optional<std::string>& versionToken() const { return versionToken_; }
  const std::vector<std::string>& urlVersions() const { return urlVersions_; }
  const Mappings& urlMappings() const { return urlMappings_; }
  const Mappings& urlMappingsNoCache() const { return urlMappingsNoCache_; }

 private:
  std::optional<std::string> versionToken_;
  std::vector<std::string> urlVersions_;
  Mappings urlMappings_;
  Mappings urlMappingsNoCache_;
};

}  // namespace tw
