#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/Json.h"

namespace tw {

class PropertyListBuilder;
class TWLoggerProtocol;

enum class TWResourceStatus : int64_t {
  NotCached = 0,    // new; or reset before healing, after a cancelled transfer, a failed copy or store
  Downloading = 1,  // a download or copy is under way
  Cached = 2,       // stored (and, for downloads, validated)
  Failed = 3,       // failed after its retries, or not obtainable from the pre-bundle
};

// The version tokens of the frames that use one file; token -> token. Shared (not copied) between
// a target entry and the mapping entries that alias it.
using TWCacheVersions = std::map<std::string, std::string>;

// One cached resource, that is one file. Entries are shared between the pool of an application
// and its frames, so a change made through one frame is seen by all.
//
// Not thread-safe by itself: the engine changes entries under its model lock (TWCacheContext).
class TWCacheEntry {
 public:
  TWCacheEntry();
  TWCacheEntry(std::string url, std::string fileName, bool preBundled);  // initForUrl

  // Reads the manifest form. Keys that are absent keep their initial value; a key present with the
  // wrong type throws std::invalid_argument (a damaged manifest is refused whole).
  static std::shared_ptr<TWCacheEntry> fromDictionary(const Json& dictionary);  // initWithDictionary
  Json jsonDictionary() const;
  // The same dictionary recorded into out, as the manifest is written (under the model lock).
  void writeManifestForm(PropertyListBuilder& out) const;

  // Sets mimeType from the extension of the url's path (the query is not part of it); "*/*" when
  // the extension is unknown.
  void healMimeType();
  // The MIME type served for url: by the extension of its path, "*/*" when unknown.
  static std::string mimeTypeForUrl(const std::string& url);

  // Adds a non-empty version token; refuses an empty one with a debug log line.
  void addCacheVersion(const std::string& version);
  void removeCacheVersion(const std::string& version);

  bool preBundled = false;
  bool noCache = false;
  bool resourceMapping = false;
  bool resourceToDelete = false;
  TWResourceStatus status = TWResourceStatus::NotCached;
  std::optional<std::string> url;
  std::optional<std::string> fileName;
  std::optional<std::string> mimeType;
  std::optional<std::string> encoding;
  // The digest of the file as it was when it passed its content check (Xxh3Hasher's text), which
  // every answer is checked against instead of the slower content hash. Absent until the file has
  // been checked once: entries of older manifests get it the first time they are served.
  std::optional<std::string> localDigest;
  std::shared_ptr<TWCacheVersions> cacheVersions;
  TWLoggerProtocol* logger;

  // The url, or "" when it has none (for log lines).
  const std::string& urlText() const;
};

using TWCacheEntryPtr = std::shared_ptr<TWCacheEntry>;
// Entries by key (a pool, a frame's entries).
using TWCacheEntryMap = std::map<std::string, TWCacheEntryPtr>;

}  // namespace tw
