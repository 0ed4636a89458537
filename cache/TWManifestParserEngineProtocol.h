#pragma once

#include <optional>
#include <string>

#include "cache/TWManifest.h"
#include "platform/Json.h"

namespace tw {

// Reads the web-app manifest format ("manifest.json"). Any thread.
class TWManifestParserEngineProtocol {
 public:
  virtual ~TWManifestParserEngineProtocol() = default;

  // The manifest described by root, or absent when root is missing or not an object.
  virtual std::optional<TWManifest> getManifestInfo(const Json* root) const = 0;
  // "manifest"."versionToken", or absent when root is missing or not an object (or has no token).
  virtual std::optional<std::string> getManifestVersion(const Json* root) const = 0;
  // "manifest.json?<token>", or "manifest.json" without a token.
  virtual std::string getManifestUrl(const std::optional<std::string>& versionToken) const = 0;
};

}  // namespace tw
