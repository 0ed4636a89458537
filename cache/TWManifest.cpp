#include "cache/TWManifest.h"

namespace tw {

TWManifest::TWManifest(std::optional<std::string> versionToken, const std::vector<std::string>& urlVersions,
                       const Mappings& urlMappings, const Mappings& urlMappingsNoCache)
    : versionToken_(std::move(versionToken)) {
  urlVersions_.insert(urlVersions_.end(), urlVersions.begin(), urlVersions.end());
  urlMappings_.insert(urlMappings.begin(), urlMappings.end());
  urlMappingsNoCache_.insert(urlMappingsNoCache.begin(), urlMappingsNoCache.end());
}

}  // namespace tw
