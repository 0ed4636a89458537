/*
 * Hashes a file's bytes with MD5 and XXH3 as they stream past and counts them; downloadOptions
 * hooks add and discard to the session's body callbacks, and finish reads the result.
 */
#include "cache/TWFileDigests.h"

#include "cache/TWFileChecksum.h"

namespace tw {

void TWFileDigests::add(std::string_view bytes) {
  md5_->update(bytes);
  xxh3_.update(bytes);
  size_ += bytes.size();
}

void TWFileDigests::discard() {
  // A fresh MD5 hasher replaces the old one, so a body the session restarts is hashed from its
  // first byte.
  md5_ = std::make_unique<Md5Hasher>();
  xxh3_.reset();
  size_ = 0;
}

TWFileDigests::Result TWFileDigests::finish() {
  return {size_, TWFileChecksum::contentHashOfDigest(md5_->finish()), xxh3_.finish()};
}

URLSession::DownloadOptions TWFileDigests::downloadOptions(const std::shared_ptr<TWFileDigests>& digests,
                                                           std::filesystem::path directory) {
  URLSession::DownloadOptions options;
  options.directory = std::move(directory);
  options.observeBody = [digests](std::string_view bytes) { digests->add(bytes); };
  options.discardBody = [digests] { digests->discard(); };
  return options;
}

}  // namespace tw
