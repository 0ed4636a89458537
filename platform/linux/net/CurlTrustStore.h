#pragma once

#include <curl/curl.h>
#include <openssl/types.h>

#include <filesystem>
#include <memory>

namespace tw {

// What a transfer trusts when an extra CA file is set: the system bundle curl would use plus the
// extra file, parsed once into one certificate store (again when that file changes) that every new
// connection's TLS context shares. Parsing the system bundle anew for each connection cost more
// than the downloads themselves. Any thread.
class CurlTrustStore {
 public:
  using Store = std::shared_ptr<X509_STORE>;

  // The store for extraCAFile; null when neither the system bundle nor the file holds a
  // certificate (the transfer then keeps curl's default trust, and an untrusted server is refused).
  static Store forExtraCAFile(const std::filesystem::path& extraCAFile);

  // Makes the new connections of easy trust store and nothing else. The caller keeps store alive
  // as long as easy.
  static void install(CURL* easy, const Store& store);
};

}  // namespace tw
