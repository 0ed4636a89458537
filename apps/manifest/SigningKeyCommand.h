#pragma once

#include <filesystem>
#include <iosfwd>

namespace tw {

// tidewell-manifest keygen KEY_FILE: makes an Ed25519 key pair for signing versions. The private
// key goes to KEY_FILE (PEM, readable by its owner only; an existing file is never overwritten),
// the public key to KEY_FILE.pub, and the line an app's tidewell.json needs to take only versions
// signed with it is printed. Gives the exit status.
int makeSigningKey(const std::filesystem::path& keyFile, std::ostream& out, std::ostream& err);

}  // namespace tw
