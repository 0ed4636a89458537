#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cache/TWCacheEntry.h"
#include "cache/TWFileDigests.h"
#include "platform/Status.h"

namespace tw {

// Decides whether a resource's file or bytes are the ones its URL names: the content hash in the
// URL's query or, for the start page, the manifest and the module info, the version token they
// state. Also reads a response's Content-Type into an entry. Holds no state: any thread, and no
// lock needed beyond the one that guards the entry passed in.
class TWResourceVerifier {
 public:
  TWResourceVerifier() = delete;

  // Applies a Content-Type value to the entry's mimeType and encoding.
  static void processContentType(const std::optional<std::string>& contentType, TWCacheEntry& entry);

  // NotFound when the file at path is missing or empty, Corrupt when it fails its content hash (or
  // version token); the message says which.
  static Status validateDownloadedResource(const TWCacheEntry& entry, const std::filesystem::path& path);
  // The same verdict for a file whose digests were taken as it was written (at path): the file is
  // read only when a version token has to be looked for in it.
  static Status validateReceivedResource(const TWCacheEntry& entry, const std::filesystem::path& path,
                                         const TWFileDigests::Result& digests);
  // The content check alone of validateReceivedResource: an empty file is not refused here.
  static bool isReceivedResourceCorrupted(const TWCacheEntry& entry, const std::filesystem::path& path,
                                          const TWFileDigests::Result& digests);
  static bool isResourceFileCorrupted(const TWCacheEntry& entry, const std::filesystem::path& path);
  // The same verdict for bytes already in memory (a file read to be served is checked as read,
  // not read again).
  static bool isResourceContentCorrupted(const TWCacheEntry& entry, std::string_view content);

  // Whether the url names a resource whose query is a version token rather than a content hash.
  static bool canFileBeVerifiedByVersionToken(const std::string& url);
  // Whether the file at path carries versionToken (false when it cannot be read).
  static bool resourceContent(const std::filesystem::path& path, const std::string& versionToken);
  // Whether text carries versionToken where the start page or the manifest states it.
  static bool contentCarriesVersionToken(std::string_view text, const std::string& versionToken);
};

}  // namespace tw
