/*
 * Checks that CurlTrustBundle::forExtraCAFile returns a bundle with the system CAs followed by the
 * extra file's PEM text. It hands back the same bundle while that file stays the same, and a
 * rebuilt one once the file is rewritten.
 */
#include <gtest/gtest.h>

#include "platform/linux/net/CurlTrustBundle.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

TEST(CurlTrustBundleTest, KeepsTheSystemCAsAndFollowsChangesOfTheExtraFile) {
  TempDir folder;
  auto file = folder.write("ca.pem", "-----BEGIN CERTIFICATE-----\nFIRST\n-----END CERTIFICATE-----\n");
  auto bundle = CurlTrustBundle::forExtraCAFile(file);
  ASSERT_TRUE(bundle);
  EXPECT_NE(bundle->find("FIRST"), std::string::npos);
  // The system's own CAs stay trusted beside the extra one.
  EXPECT_GT(bundle->size(), 10000u);
  // Comparing the two returned handles shows that the second call built nothing new.
  EXPECT_EQ(CurlTrustBundle::forExtraCAFile(file), bundle);  // built once

  folder.write("ca.pem", "-----BEGIN CERTIFICATE-----\nSECOND, a longer one\n-----END CERTIFICATE-----\n");
  auto changed = CurlTrustBundle::forExtraCAFile(file);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->find("FIRST"), std::string::npos);
  EXPECT_NE(changed->find("SECOND"), std::string::npos);
}

}  // namespace
}  // namespace tw
