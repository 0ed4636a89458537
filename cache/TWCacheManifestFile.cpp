/*
 * Checks, reads and writes the manifest file against the hashes kept in the user defaults. read
 * hashes the bytes once, hands that hash to isCorrupted, and only then parses. write records the
 * pending hash before replacing the file and promotes it afterwards. read also promotes a pending
 * hash when the file on disk matches it.
 */
#include "cache/TWCacheManifestFile.h"

#include "cache/TWCacheLogging.h"
#include "cache/TWFileChecksum.h"
#include "platform/AtomicFile.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

namespace tw {

TWCacheManifestFile::TWCacheManifestFile(std::filesystem::path path, UserDefaults& defaults,
                                         TWLoggerProtocol* logger)
    : path_(std::move(path)), defaults_(defaults), logger_(logger) {}

TWCacheManifestFile::Read TWCacheManifestFile::read() {
  std::optional<std::string> bytes = readWholeFile(path_);
  std::optional<std::string> hash =
      bytes ? std::optional(TWFileChecksum::contentHashOfData(*bytes)) : std::nullopt;
  // A missing file gives no hash, which isCorrupted never calls corrupt; it then fails the parse
  // below and comes back as Invalid.
  if (isCorrupted(hash)) return {Outcome::Corrupt, {}};
  std::optional<Json> root = bytes ? jsonFromPropertyList(*bytes) : std::nullopt;
  if (!root || !root->is_object()) return {Outcome::Invalid, {}};
  const std::string pending = defaults_.stringForKey(kPendingHashKey).value_or("");
  // A file matching the pending hash was put in place by a write that stopped before promoting it;
  // finishing that step here means later reads no longer depend on the pending key.
  if (!pending.empty() && hash == pending) {
    storeHash(pending);
    defaults_.removeObject(kPendingHashKey);
  }
  return {Outcome::Loaded, std::move(*root)};
}

bool TWCacheManifestFile::isCorrupted() const {
  return isCorrupted(TWFileChecksum::contentHashOfFile(path_));
}

bool TWCacheManifestFile::isCorrupted(const std::optional<std::string>& computed) const {
  if (!computed) {
    cacheLogWarning(logger_, "Cache manifest hash is nil, file might be missing");
  } else if (computed->empty()) {
    cacheLogWarning(logger_, "Hash of file content is empty");
  }
  const std::string stored = defaults_.stringForKey(kHashKey).value_or("");
  if (stored.empty()) cacheLogWarning(logger_, "Cache manifest file hash in preferences is empty");
  // Any unknown hash counts as not corrupt, so a first run with no stored hash still loads; a
  // mismatch is forgiven only when the file equals the pending hash.
  if (!computed || computed->empty() || stored.empty() || stored == *computed) return false;
  return defaults_.stringForKey(kPendingHashKey).value_or("") != *computed;
}

bool TWCacheManifestFile::write(std::string_view bytes, std::string& error) {
  const std::string hash = TWFileChecksum::contentHashOfData(bytes);
  // Durable before the file changes: were it lost, a crash after the rename would leave a file
  // that no stored hash vouches for.
  if (!defaults_.setString(kPendingHashKey, hash)) {
    error = "the new manifest's hash cannot be recorded in " + defaults_.file().string();
    return false;
  }
  if (const Status written = writeFileAtomically(path_, bytes); !written.isOk()) {
    error = written.message();
    // The file was not replaced, so the pending hash is withdrawn and the stored hash still
    // matches the old file.
    defaults_.removeObject(kPendingHashKey);
    return false;
  }
  storeHash(hash);
  defaults_.removeObject(kPendingHashKey);
  return true;
}

void TWCacheManifestFile::storeHashOfFile() {
  storeHash(TWFileChecksum::contentHashOfFile(path_).value_or(""));
}

void TWCacheManifestFile::storeHash(const std::string& hash) {
  // An empty hash is never stored, so a failed hash leaves the previous stored value in place.
  if (hash.empty()) return;
  cacheLogDebug(logger_, "Cache manifest hash : " + hash);
  defaults_.setString(kHashKey, hash);
}

}  // namespace tw
