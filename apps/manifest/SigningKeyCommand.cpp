/*
 * Generates an Ed25519 key pair and writes it out for the keygen command. The private key PEM goes
 * into a new owner-only file that the open call refuses to create when the path already exists.
 * The public key plus a newline then goes to KEY_FILE.pub through writeFileAtomically, and the
 * line to add to tidewell.json is printed last.
 */
#include "apps/manifest/SigningKeyCommand.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "platform/AtomicFile.h"
#include "platform/Ed25519.h"

namespace tw {
namespace {

// Creates path with content, readable by its owner only; false (reason in error) when it exists.
bool createPrivateFile(const std::filesystem::path& path, const std::string& content, std::string& error) {
  // O_EXCL makes the call fail when the path exists, so an earlier key is never overwritten; mode
  // 0600 applies only to a file this call creates.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  // A write that takes fewer bytes than content counts as a failure, as does a failed fsync.
  const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!written || !synced) {
    error = "cannot write " + path.string();
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int makeSigningKey(const std::filesystem::path& keyFile, std::ostream& out, std::ostream& err) {
  const Ed25519KeyPair pair = generateEd25519KeyPair();
  std::filesystem::path publicFile = keyFile;
  publicFile += ".pub";
  std::string error;
  if (!createPrivateFile(keyFile, pair.privateKeyPem, error)) {
    err << "tidewell-manifest: " << error << "\n";
    return 1;
  }
  if (const Status written = writeFileAtomically(publicFile, pair.publicKey + "\n"); !written.isOk()) {
    err << "tidewell-manifest: " << written.message() << "\n";
    return 1;
  }
  out << "wrote the private key to " << keyFile.string() << " (keep it secret) and the public key to "
      << publicFile.string() << "\n"
      << "add to the preferences of the app's tidewell.json:\n"
      << "  \"UpdatePublicKey\": \"" << pair.publicKey << "\"\n";
  return 0;
}

}  // namespace tw
