/*
 * Builds a manifest from its parts, moving the version token in and copying the URL list and both
 * alias tables.
 */
#include "cache/TWManifest.h"

namespace tw {

TWManifest::TWManifest(std::optional<std::string> versionToken, const std::vector<std::string>& urlVersions,
                       const Mappings& urlMappings, const Mappings& urlMappingsNoCache)
    : versionToken_(std::move(versionToken)),
      urlVersions_(urlVersions),
      urlMappings_(urlMappings),
      urlMappingsNoCache_(urlMappingsNoCache) {}

}  // namespace tw
