#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Crypto.h"
#include "platform/Xxh3Hasher.h"
#include "platform/net/URLSession.h"

namespace tw {

// What the cache learns of a file while its bytes go by (a download being written, a copy being
// made), so that the file is never read back to be checked: its size, its content hash (the MD5 the
// URL's query names) and its local digest (what every answer is checked against later). Fed from
// one thread at a time; read once the bytes have all gone by.
class TWFileDigests {
 public:
  struct Result {
    uint64_t size = 0;
    std::string contentHash;  // TWFileChecksum's form
    std::string localDigest;  // Xxh3Hasher's form
  };

  void add(std::string_view bytes);
  // Forgets what was fed: the bytes start again.
  void discard();
  // The digests of everything fed since the last discard; call once.
  Result finish();

  // Download options that receive the file in directory and feed digests as it is written.
  static URLSession::DownloadOptions downloadOptions(const std::shared_ptr<TWFileDigests>& digests,
                                                     std::filesystem::path directory);

 private:
  std::unique_ptr<Md5Hasher> md5_ = std::make_unique<Md5Hasher>();
  Xxh3Hasher xxh3_;
  uint64_t size_ = 0;
};

}  // namespace tw
