#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cache/TWCacheEngineProtocol.h"
#include "cache/TWManifest.h"
#include "cache/TWPreBundleProtocol.h"

namespace tw {

class SerialQueue;
class TWManifestParserEngineProtocol;

// Registers the shipped copy of the web app ("www/" and "www/manifest.json" in the bundle) as the
// application's pre-bundle frame, so the app works offline on its first start and later downloads
// copy unchanged files from the bundle instead of fetching them.
class TWPreBundle final : public TWPreBundleProtocol {
 public:
  // hostname and url: the server host and application path the shipped copy belongs to.
  TWPreBundle(TWCacheEngineProtocol& cacheEngine, const TWManifestParserEngineProtocol& manifestParser,
              std::optional<std::string> hostname, std::optional<std::string> url,
              std::filesystem::path bundleDirectory);
  ~TWPreBundle() override;

  void bootstrapCacheWithPreBundle() override;
  std::optional<Json> getManifest() override;

  // Bytes of the file at a path relative to the bundle root, or absent (logged).
  std::optional<std::string> readFromBundle(const std::string& relativePath) const;
  // The JSON value of bytes, or absent (logged).
  std::optional<Json> serializeJSONDataIntoDictionary(const std::string& bytes) const;
  void loadPreBundleManifest(const std::optional<TWManifest>& manifest);

 private:
  TWCacheEngineProtocol& cacheEngine_;
  const TWManifestParserEngineProtocol& manifestParser_;
  std::optional<std::string> hostname_;
  std::optional<std::string> url_;
  std::filesystem::path bundleDirectory_;
  std::unique_ptr<SerialQueue> serialQueue_;  // serializes reads of the shipped manifest
};

}  // namespace tw
