#include "platform/linux/net/CurlTrustStore.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <mutex>

namespace tw {
namespace {

std::filesystem::path systemBundlePath() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info && info->cainfo && *info->cainfo) return info->cainfo;
  return X509_get_default_cert_file();
}

// A file that cannot be read adds nothing; the other may still carry the trust.
bool load(X509_STORE* store, const std::filesystem::path& file) {
  bool loaded = X509_STORE_load_file(store, file.c_str()) == 1;
  ERR_clear_error();
  return loaded;
}

CurlTrustStore::Store build(const std::filesystem::path& extraCAFile) {
  CurlTrustStore::Store store(X509_STORE_new(), &X509_STORE_free);
  if (!store) return nullptr;
  bool system = load(store.get(), systemBundlePath());
  bool extra = load(store.get(), extraCAFile);
  return system || extra ? store : nullptr;
}

// Runs when curl sets up a new connection's TLS context: the context takes a reference to the
// shared store in place of the one curl made.
CURLcode useStore(CURL*, void* context, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

// What tells a changed CA file from the one the store was built from.
struct FileStamp {
  time_t seconds = 0;
  long nanoseconds = 0;
  off_t size = 0;
  ino_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

struct Cache {
  std::mutex mutex;
  std::filesystem::path file;
  FileStamp stamp;
  CurlTrustStore::Store store;
};

}  // namespace

CurlTrustStore::Store CurlTrustStore::forExtraCAFile(const std::filesystem::path& extraCAFile) {
  static Cache cache;
  // One stat per transfer: this runs for every request a session starts.
  struct stat facts {};
  const bool known = ::stat(extraCAFile.c_str(), &facts) == 0;
  const FileStamp stamp{facts.st_mtim.tv_sec, facts.st_mtim.tv_nsec, facts.st_size, facts.st_ino};
  std::lock_guard lock(cache.mutex);
  if (cache.store && cache.file == extraCAFile && known && cache.stamp == stamp) return cache.store;
  Store store = build(extraCAFile);
  if (!store) return nullptr;
  cache.file = extraCAFile;
  cache.stamp = stamp;
  cache.store = store;
  return store;
}

void CurlTrustStore::install(CURL* easy, const Store& store) {
  // curl loads no CA file of its own: the shared store is the whole trust.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &useStore);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, store.get());
}

}  // namespace tw
