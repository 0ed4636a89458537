#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cache/TWCacheEntry.h"
#include "cache/TWFileDigests.h"
#include "cache/TWPatchPlan.h"
#include "platform/Status.h"

namespace tw {

// A file of a new version rebuilt from the file the device holds of an earlier version and a
// patch the server sent, checked as a downloaded file is checked before it is stored.
struct TWPatchedFile {
  std::string bytes;
  TWFileDigests::Result digests;

  // Reads the downloaded patch at patchFile and the held base, and rebuilds entry's file. Fails
  // (nothing stored, the reason in the Status) when the patch is not the one the manifest lists
  // (size, SHA-256), the base cannot be read, the patch does not apply within TWBytePatch's
  // bounds, or the result is not the file entry's URL names (its content hash, or its version
  // token) or, for a signed version, does not have expectedSha256. Any thread; entry is only read.
  static Result<TWPatchedFile> rebuild(const TWCacheEntry& entry, const TWPatchPlan::Patch& patch,
                                       const std::filesystem::path& patchFile,
                                       const std::optional<std::string>& expectedSha256);
};

}  // namespace tw
