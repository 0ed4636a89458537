#include <gtest/gtest.h>

#include <set>

#include "platform/Crypto.h"
#include "platform/StableHash.h"
#include "platform/Xxh3Hasher.h"
#include "tests/test_util/UuidText.h"

namespace tw {
namespace {

std::string hex(const Md5Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t byte : digest) {
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  }
  return out;
}

TEST(CryptoTest, Md5MatchesRfc1321Vectors) {
  struct Case {
    std::string input;
    std::string digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(md5OfBytes(c.input)), c.digest) << c.input;
  }
}

TEST(CryptoTest, Md5InPiecesEqualsMd5AtOnce) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  Md5Hasher hasher;
  for (size_t i = 0; i < text.size(); i += 5) {
    hasher.update(std::string_view(text).substr(i, 5));
  }
  EXPECT_EQ(hex(hasher.finish()), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(CryptoTest, Base64RoundTripsAndMatchesRfc4648) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64Encode(plain), encoded);
    const auto decoded = base64Decode(encoded);
    ASSERT_TRUE(decoded.has_value()) << encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
}

TEST(CryptoTest, Base64DecodesUnpaddedAndRejectsMalformedText) {
  const auto unpadded = base64Decode("Zm9vYg");
  ASSERT_TRUE(unpadded.has_value());
  EXPECT_EQ(std::string(unpadded->begin(), unpadded->end()), "foob");

  for (const char* bad : {"Zm9vY", "Zm9v!g==", "Zg=", "Zm9v====", "Z===", "Zm 9v", "Zg==Zg=="}) {
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  }
}

TEST(CryptoTest, RandomUuidsAreCanonicalVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string uuid = randomUUID();
    EXPECT_TRUE(test::isCanonicalUpperUuid(uuid)) << uuid;
    EXPECT_EQ(uuid[14], '4') << uuid;                                                    // version 4
    EXPECT_NE(std::string_view("89AB").find(uuid[19]), std::string_view::npos) << uuid;  // variant
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 100u);
}

// Keys made from this hash are stored on disk: these values must never change.
TEST(StableHashTest, ValuesAreFrozen) {
  EXPECT_EQ(stableHash64(""), 0x2D06800538D394C2ull);
  EXPECT_EQ(stableHash64("abc"), 0x78AF5F94892F3950ull);
  EXPECT_EQ(applicationKey("host", "app"), std::to_string(stableHash64("host/app")));
}

// Reference values from the xxhsum command (xxHash 0.8, "xxhsum -H2").
TEST(Xxh3HasherTest, DigestsMatchTheReferenceTool) {
  struct Case {
    std::string input;
    std::string digest;
  };
  const Case cases[] = {
      {"", "xxh3-128:99aa06d3014798d86001c324468d497f"},
      {"abc", "xxh3-128:06b05ab6733a618578af5f94892f3950"},
      {std::string(100000, 'a'), "xxh3-128:819d5302938c790308f809ef04c54838"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Xxh3Hasher::digestOf(c.input), c.digest) << c.input.size();
    // In uneven pieces, across the hasher's internal block boundaries.
    Xxh3Hasher hasher;
    for (size_t at = 0; at < c.input.size(); at += 777)
      hasher.update(std::string_view(c.input).substr(at, 777));
    EXPECT_EQ(hasher.finish(), c.digest) << c.input.size();
  }
}

TEST(Xxh3HasherTest, ResetForgetsWhatWasFed) {
  Xxh3Hasher hasher;
  hasher.update("a redirect's body");
  hasher.reset();
  hasher.update("abc");
  EXPECT_EQ(hasher.finish(), Xxh3Hasher::digestOf("abc"));
}

}  // namespace
}  // namespace tw
