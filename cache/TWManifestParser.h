#pragma once

#include "cache/TWManifestParserEngineProtocol.h"

namespace tw {

class TWLoggerProtocol;

// The shared reader of web-app manifests. Stateless apart from the logger, so any thread.
//
// Manifests come from the server through the web layer as well as from the bundle, so every value
// is type-checked: a member of the wrong type reads as missing, and a pair whose path or suffix is
// not text is skipped rather than failing the whole manifest.
class TWManifestParser final : public TWManifestParserEngineProtocol {
 public:
  static TWManifestParser& sharedInstance();

  std::optional<TWManifest> getManifestInfo(const Json* root) const override;
  std::optional<std::string> getManifestVersion(const Json* root) const override;
  std::string getManifestUrl(const std::optional<std::string>& versionToken) const override;

  // Every "urlVersions" pair as path immediately followed by its suffix.
  std::vector<std::string> getURLVersionsFromJSON(const Json& manifest) const;
  // "urlMappings" (withCache) or "urlMappingsNoCache", each alias resolved to a versioned target;
  // aliases whose target is neither versioned nor listed in "urlVersions" are dropped.
  TWManifest::Mappings getURLMappingsFromJSON(const Json& manifest, bool withCache) const;

 private:
  TWManifestParser() = default;
};

}  // namespace tw
