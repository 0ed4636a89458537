/*
 * Keeps a development CA and a server certificate in one folder, reusing them while they remain
 * good. The constructor builds the host list, loads the CA and its key, and makes a new pair when
 * either is missing, unreadable, mismatched or near its end. It then keeps the existing server
 * certificate only when the CA was reused and that certificate still matches its key, verifies
 * against the CA, stays valid and covers every host name. Otherwise it issues a new one. Every
 * OpenSSL failure throws a runtime_error through fail, and every file is replaced through a
 * temporary file.
 */
#include "apps/devserver/DevCertificateAuthority.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace tw {
namespace {

namespace fs = std::filesystem;

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Seconds in a day: 86400.
constexpr long kDay = 24L * 60 * 60;
constexpr long kCaLifetimeDays = 3650;
constexpr long kServerLifetimeDays = 397;

// Appends the text of the oldest error queued in OpenSSL's error queue to the message before
// throwing.
[[noreturn]] void fail(const std::string& what) {
  char buffer[256] = {};
  ERR_error_string_n(ERR_get_error(), buffer, sizeof buffer);
  throw std::runtime_error("dev CA: " + what + ": " + buffer);
}

// A missing file gives an empty string, and callers treat empty as absent. A read error part way
// through returns what was read so far.
std::string readFile(const fs::path& path) {
  std::unique_ptr<FILE, decltype(&fclose)> file(fopen(path.c_str(), "rb"), &fclose);
  if (!file) return {};
  std::string data;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, file.get())) > 0) data.append(chunk, n);
  return data;
}

// Writes through a temporary file and a rename, so a reader never sees half a key.
void writeFile(const fs::path& path, const std::string& data, mode_t mode) {
  // The temporary file sits beside the target, so the rename below stays on one filesystem and
  // replaces the target in one step.
  fs::path temp = path;
  temp += ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0)
    throw std::system_error(errno, std::generic_category(), "dev CA: cannot write " + temp.string());
  size_t written = 0;
  // Loops because write may accept fewer bytes than asked.
  while (written < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      int error = errno;
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "dev CA: cannot write " + temp.string());
    }
    written += static_cast<size_t>(n);
  }
  ::close(fd);
  // fs::rename throws filesystem_error if the rename fails.
  fs::rename(temp, path);
}

X509Ptr loadCertificate(const fs::path& path) {
  std::string pem = readFile(path);
  // An empty or missing file gives null, as unparsable PEM does, so the constructor regenerates in
  // both cases.
  if (pem.empty()) return X509Ptr(nullptr, &X509_free);
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
}

KeyPtr loadKey(const fs::path& path) {
  std::string pem = readFile(path);
  if (pem.empty()) return KeyPtr(nullptr, &EVP_PKEY_free);
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
}

std::string toPem(X509* certificate) {
  BioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!PEM_write_bio_X509(bio.get(), certificate)) fail("cannot encode certificate");
  char* data = nullptr;
  // The data points into the BIO's memory and is copied into the string before the BIO is freed.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string toPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr))
    fail("cannot encode key");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

KeyPtr generateKey() {
  // Every key is an elliptic-curve key on P-256.
  KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!key) fail("cannot generate a key");
  return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The issuer is set in the context so that authority key identifier can be taken from the
  // issuer's subject key identifier.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) fail(std::string("cannot make extension ") + value);
  int ok = X509_add_ext(certificate, extension, -1);
  // X509_add_ext stores its own copy, so this extension is freed either way.
  X509_EXTENSION_free(extension);
  if (!ok) fail("cannot add extension");
}

// A certificate for key with subject commonName, valid from a day ago for lifetimeDays.
X509Ptr newCertificate(EVP_PKEY* key, const std::string& commonName, long lifetimeDays) {
  X509Ptr certificate(X509_new(), &X509_free);
  // Version 2 is X.509 v3, which extensions need.
  if (!certificate || !X509_set_version(certificate.get(), 2)) fail("cannot create certificate");
  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), &BN_free);
  // A random 120-bit serial, so a remade certificate never repeats an earlier serial by counting.
  if (!serial || !BN_rand(serial.get(), 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())))
    fail("cannot make serial number");
  // Backdated one day. Example: lifetimeDays 397 gives notAfter = now + 397 × 86400 seconds. The
  // issuer is set by the callers.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kDay);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), lifetimeDays * kDay);
  X509_set_pubkey(certificate.get(), key);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Tidewell Development"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return certificate;
}

bool isIPAddress(const std::string& name) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

bool stillValid(X509* certificate) {
  // Renew a month before the end so a running server never serves an expired certificate.
  time_t soon = time(nullptr) + 30 * kDay;
  // Example: a certificate that ends in 20 days fails this test and is remade; one not yet valid
  // fails it too.
  return X509_cmp_time(X509_get0_notAfter(certificate), &soon) > 0 &&
         X509_cmp_current_time(X509_get0_notBefore(certificate)) < 0;
}

bool covers(X509* certificate, const std::vector<std::string>& names) {
  // IP literals are matched against IP subject-alt-names and other names by host matching. All
  // must match; an empty list passes.
  return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
    return isIPAddress(name) ? X509_check_ip_asc(certificate, name.c_str(), 0) == 1
                             : X509_check_host(certificate, name.c_str(), name.size(), 0, nullptr) == 1;
  });
}

}  // namespace

DevCertificateAuthority::DevCertificateAuthority(fs::path folder, const std::vector<std::string>& hostNames)
    : caFile_(folder / "ca.pem"),
      caKeyFile_(folder / "ca-key.pem"),
      serverCertificateFile_(folder / "server.pem"),
      serverKeyFile_(folder / "server-key.pem") {
  // The list always starts with localhost and 127.0.0.1. Later names keep their order, and empty
  // names and duplicates are dropped.
  hostNames_ = {"localhost", "127.0.0.1"};
  for (const auto& name : hostNames) {
    if (!name.empty() && std::find(hostNames_.begin(), hostNames_.end(), name) == hostNames_.end())
      hostNames_.push_back(name);
  }
  fs::create_directories(folder);

  X509Ptr ca = loadCertificate(caFile_);
  KeyPtr caKey = loadKey(caKeyFile_);
  bool newCa = false;
  // Replacing the CA invalidates any server certificate it signed, which newCa then forces to be
  // reissued.
  if (!ca || !caKey || X509_check_private_key(ca.get(), caKey.get()) != 1 || !stillValid(ca.get())) {
    caKey = generateKey();
    ca = newCertificate(caKey.get(), "Tidewell Development CA", kCaLifetimeDays);
    // Self-signed: the issuer is the CA's own subject.
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    if (!X509_sign(ca.get(), caKey.get(), EVP_sha256())) fail("cannot sign the CA");
    // The private key is written with mode 0600 and the certificate with 0644, both through
    // writeFile.
    writeFile(caKeyFile_, toPem(caKey.get()), 0600);
    writeFile(caFile_, toPem(ca.get()), 0644);
    newCa = true;
  }

  X509Ptr server = loadCertificate(serverCertificateFile_);
  KeyPtr serverKey = loadKey(serverKeyFile_);
  // X509_verify checks the server certificate's signature against the current CA key, so one
  // signed by an earlier CA is remade.
  if (!newCa && server && serverKey && X509_check_private_key(server.get(), serverKey.get()) == 1 &&
      X509_verify(server.get(), caKey.get()) == 1 && stillValid(server.get()) &&
      covers(server.get(), hostNames_))
    return;

  serverKey = generateKey();
  // The common name is always "localhost"; every host name goes into the subject-alt-names built
  // below.
  server = newCertificate(serverKey.get(), "localhost", kServerLifetimeDays);
  X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
  std::string altNames;
  for (const auto& name : hostNames_) {
    if (!altNames.empty()) altNames += ",";
    altNames += (isIPAddress(name) ? "IP:" : "DNS:") + name;
  }
  addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  addExtension(server.get(), ca.get(), NID_subject_alt_name, altNames.c_str());
  // Taken from the CA's subject key identifier, which is why the CA was given one.
  addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  if (!X509_sign(server.get(), caKey.get(), EVP_sha256())) fail("cannot sign the server certificate");
  writeFile(serverKeyFile_, toPem(serverKey.get()), 0600);
  writeFile(serverCertificateFile_, toPem(server.get()), 0644);
}

}  // namespace tw
