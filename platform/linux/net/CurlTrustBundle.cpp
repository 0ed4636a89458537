/*
 * Joins the system CA bundle and an extra CA file into one PEM text, cached in a function-local
 * static behind a mutex so any thread may call it. A cached bundle is reused while path, write
 * time and size all match; otherwise both files are read again and the cache is replaced.
 */
#include "platform/linux/net/CurlTrustBundle.h"

#include <curl/curl.h>
#include <openssl/x509.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace tw {
namespace {

std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// curl's own built-in CA file when it names one, else OpenSSL's default.
std::filesystem::path systemBundlePath() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info && info->cainfo && *info->cainfo) return info->cainfo;
  return X509_get_default_cert_file();
}

struct Cache {
  std::mutex mutex;
  std::filesystem::path file;
  std::filesystem::file_time_type modified;
  uintmax_t size = 0;
  std::shared_ptr<const std::string> bundle;
};

}  // namespace

std::shared_ptr<const std::string> CurlTrustBundle::forExtraCAFile(const std::filesystem::path& extraCAFile) {
  static Cache cache;
  std::error_code error;
  auto modified = std::filesystem::last_write_time(extraCAFile, error);
  uintmax_t size = error ? 0 : std::filesystem::file_size(extraCAFile, error);
  std::lock_guard lock(cache.mutex);
  // A failed stat never hits the cache, so an unreadable file is looked at anew on every call.
  if (cache.bundle && cache.file == extraCAFile && !error && cache.modified == modified && cache.size == size)
    return cache.bundle;
  std::string extra = readWhole(extraCAFile);
  std::string system = readWhole(systemBundlePath());
  if (extra.empty() && system.empty()) return nullptr;
  auto bundle = std::make_shared<std::string>(std::move(system));
  // Without it, a system bundle lacking a final newline would run into the extra file's first
  // line.
  if (!bundle->empty() && bundle->back() != '\n') bundle->push_back('\n');
  bundle->append(extra);
  cache.file = extraCAFile;
  cache.modified = modified;
  cache.size = size;
  cache.bundle = bundle;
  return bundle;
}

}  // namespace tw
