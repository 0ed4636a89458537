/*
 * Rebuilds one file of a new version from a downloaded patch and a held earlier file. The checks
 * run cheapest first: the patch's size, then its SHA-256, then reading the base, applying the
 * patch within TWBytePatch's bounds, the check against the URL, and the signed hash. Any failure
 * returns a Status and stores nothing. On success it returns the bytes together with their
 * digests.
 */
#include "cache/TWPatchedFile.h"

#include <system_error>

#include "cache/TWBytePatch.h"
#include "cache/TWResourceVerifier.h"
#include "platform/AtomicFile.h"
#include "platform/Crypto.h"

namespace tw {

Result<TWPatchedFile> TWPatchedFile::rebuild(const TWCacheEntry& entry, const TWPatchPlan::Patch& patch,
                                             const std::filesystem::path& patchFile,
                                             const std::optional<std::string>& expectedSha256) {
  std::error_code ec;
  const auto patchSize = std::filesystem::file_size(patchFile, ec);
  // The size is checked before reading, so a patch of the wrong length is rejected without loading
  // it into memory.
  if (ec || patchSize != patch.offer.size) {
    return Status::corrupt("the patch has " + (ec ? std::string("no") : std::to_string(patchSize)) +
                           " bytes, the manifest lists " + std::to_string(patch.offer.size));
  }
  const std::optional<std::string> patchBytes = readWholeFile(patchFile);
  if (!patchBytes) return Status::ioError("the patch cannot be read");
  if (sha256Hex(*patchBytes) != patch.offer.sha256) {
    return Status::corrupt("the patch's SHA-256 is not the one the manifest lists");
  }
  const std::optional<std::string> base = readWholeFile(patch.baseFile);
  if (!base) return Status::ioError("the earlier file " + patch.baseFile.string() + " cannot be read");
  // patch.fileSize, the manifest's size of the new file, is passed as the size the rebuilt output
  // must have.
  Result<std::string> rebuilt = TWBytePatch::apply(*base, *patchBytes, patch.fileSize);
  if (!rebuilt.isOk()) return rebuilt.status();

  TWPatchedFile file;
  file.bytes = std::move(rebuilt).value();
  // The digests are computed on the rebuilt bytes before the content checks and returned alongside
  // them.
  TWFileDigests digests;
  digests.add(file.bytes);
  file.digests = digests.finish();
  if (TWResourceVerifier::isResourceContentCorrupted(entry, file.bytes)) {
    return Status::corrupt("the rebuilt file is not the one its URL names");
  }
  // Checked only when a signed version supplies an expected hash; unsigned versions rely on the
  // URL check above.
  if (expectedSha256 && sha256Hex(file.bytes) != *expectedSha256) {
    return Status::corrupt("the rebuilt file's SHA-256 does not match the signed manifest");
  }
  return file;
}

}  // namespace tw
