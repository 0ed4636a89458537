#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "cache/TWCacheEngineProtocol.h"
#include "platform/container/MediaFileSource.h"

namespace tw {

// The app's media files from the offline copy: what the cache answers the same address with under
// "tidewell", and nothing else (no network, no bundle scripts). A file the cache holds but cannot
// give (missing, damaged) is repaired as a page request would repair it, then opened again. Any
// thread but the main one: a repair is waited for.
class TWMediaFileSource final : public MediaFileSource {
 public:
  // The shared cache engine, or null while it does not exist (then nothing is served).
  using EngineGetter = std::function<TWCacheEngineProtocol*()>;

  explicit TWMediaFileSource(EngineGetter engineGetter,
                             std::chrono::seconds repairLimit = std::chrono::seconds(60));

  std::optional<File> openMediaFile(const std::string& url) override;

 private:
  std::optional<File> openStored(TWCacheEngineProtocol& engine, const URLRequest& request) const;
  // Runs the cache's own answer, which repairs the file, and waits for it; false when it gave none.
  bool repair(TWCacheEngineProtocol& engine, const URLRequest& request) const;

  EngineGetter engineGetter_;
  std::chrono::seconds repairLimit_;
};

}  // namespace tw
