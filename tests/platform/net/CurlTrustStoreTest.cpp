#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

#include "apps/devserver/DevCertificateAuthority.h"
#include "platform/linux/net/CurlTrustStore.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

int certificateCount(X509_STORE* store) { return sk_X509_OBJECT_num(X509_STORE_get0_objects(store)); }

// Whether store holds the certificate in the PEM file.
bool holds(X509_STORE* store, const fs::path& pemFile) {
  FILE* file = std::fopen(pemFile.c_str(), "r");
  if (!file) return false;
  X509* wanted = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  bool found = false;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; wanted && !found && i < sk_X509_OBJECT_num(objects); ++i) {
    X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    found = certificate && X509_cmp(certificate, wanted) == 0;
  }
  X509_free(wanted);
  return found;
}

TEST(CurlTrustStoreTest, KeepsTheSystemCAsAndFollowsChangesOfTheExtraFile) {
  TempDir folder;
  DevCertificateAuthority first(folder.path() / "first", {"a.test"});
  DevCertificateAuthority second(folder.path() / "second", {"b.test"});
  fs::path extra = folder.path() / "extra.pem";
  fs::copy_file(first.caFile(), extra);

  auto store = CurlTrustStore::forExtraCAFile(extra);
  ASSERT_TRUE(store);
  EXPECT_TRUE(holds(store.get(), first.caFile()));
  // The system's own CAs stay trusted beside the extra one.
  EXPECT_GT(certificateCount(store.get()), 50);
  EXPECT_EQ(CurlTrustStore::forExtraCAFile(extra), store);  // built once

  // Another CA written over the file is picked up, and the old one is no longer trusted.
  fs::copy_file(second.caFile(), extra, fs::copy_options::overwrite_existing);
  auto changed = CurlTrustStore::forExtraCAFile(extra);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(holds(changed.get(), second.caFile()));
  EXPECT_FALSE(holds(changed.get(), first.caFile()));
}

TEST(CurlTrustStoreTest, AnUnreadableExtraFileLeavesTheSystemCAs) {
  TempDir folder;
  auto store = CurlTrustStore::forExtraCAFile(folder.path() / "missing.pem");
  ASSERT_TRUE(store);
  EXPECT_GT(certificateCount(store.get()), 50);
}

}  // namespace
}  // namespace tw
