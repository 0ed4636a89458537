#pragma once

#include <optional>

#include "platform/Json.h"

namespace tw {

// The copy of one web-app version shipped in the bundle under "www/".
class TWPreBundleProtocol {
 public:
  virtual ~TWPreBundleProtocol() = default;

  // Registers the shipped copy with the cache engine, then lets the engine finish converting
  // older cache data.
  virtual void bootstrapCacheWithPreBundle() = 0;
  // The parsed "www/manifest.json", or absent when it cannot be read or parsed. Any thread.
  virtual std::optional<Json> getManifest() = 0;
};

}  // namespace tw
