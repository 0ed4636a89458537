/*
 * Checks that TWFileChecksum turns bytes, in memory or read from a file, into the padding-free
 * Base64 text of their MD5 digest. The same expected strings recur across the tests, so a change
 * to the encoding shows up in all of them. A missing input gives no value. A path that is missing
 * or is a folder gives none either. A multi-megabyte file must hash exactly like its bytes held in
 * memory.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "cache/TWFileChecksum.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

TEST(TWFileChecksumTest, ContentHashOfBytes) {
  // Each pair is input bytes and the expected text. Both the plain and the optional string_view
  // entry points must agree on it.
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "kAFQmDzST7DWlj99KOF_cg"},  // MD5 900150983cd24fb0d6963f7d28e17f72
      {"", "1B2M2Y8AsgTpgAmY7PhCfg"},     // MD5 d41d8cd98f00b204e9800998ecf8427e
      // Base64 wTh2/RuqPDc8YKzxa+MbZw==: "/" becomes "_", "+" stays.
      {"file-14", "wTh2_RuqPDc8YKzxa+MbZw"},
  };
  for (const auto& [bytes, hash] : cases) {
    EXPECT_EQ(TWFileChecksum::contentHashOfData(bytes), hash) << bytes;
    EXPECT_EQ(TWFileChecksum::contentHashOfFileData(std::string_view(bytes)), hash);
  }
  // An absent file body yields an empty optional rather than the hash of nothing, which the second
  // case shows is a real value.
  EXPECT_FALSE(TWFileChecksum::contentHashOfFileData(std::nullopt).has_value());
}

TEST(TWFileChecksumTest, SerializeReplacesSlashAndDropsPadding) {
  // Base64 "+/8=" becomes "+_8".
  const uint8_t bytes[] = {0xfb, 0xff};
  // Two bytes encode to three Base64 characters plus one "=". Dropping the pad and replacing "/"
  // leaves three characters.
  EXPECT_EQ(TWFileChecksum::serializeToString(bytes), "+_8");
  const Md5Digest digest = TWFileChecksum::md5HashOfData("abc");
  // uuidOfData is expected to hand back the digest it is given, unchanged.
  EXPECT_EQ(TWFileChecksum::uuidOfData(digest), digest);
}

TEST(TWFileChecksumTest, ContentHashOfFile) {
  TempDir dir;
  EXPECT_EQ(TWFileChecksum::contentHashOfFile(dir.write("abc.txt", "abc")), "kAFQmDzST7DWlj99KOF_cg");
  EXPECT_EQ(TWFileChecksum::contentHashOfFile(dir.write("empty.txt", "")), "1B2M2Y8AsgTpgAmY7PhCfg");
  EXPECT_FALSE(TWFileChecksum::contentHashOfFile(dir.path() / "missing.txt").has_value());
  EXPECT_FALSE(TWFileChecksum::contentHashOfFile(dir.path()).has_value());  // a folder has no content
}

TEST(TWFileChecksumTest, LargeFileHashedInPiecesEqualsHashOfItsBytes) {
  // 3 MiB plus an odd tail, so pieces of the reader never line up with the content's end.
  std::string content(3 * 1024 * 1024 + 12345, '\0');
  // Three xorshift steps per byte give varied but repeatable content from a fixed nonzero seed, so
  // a failing run can be reproduced exactly.
  uint32_t state = 2463534242u;
  for (char& c : content) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  TempDir dir;
  const auto path = dir.write("large.bin", content);
  const auto hash = TWFileChecksum::contentHashOfFile(path);
  ASSERT_TRUE(hash.has_value());
  EXPECT_EQ(*hash, TWFileChecksum::contentHashOfData(content));
  // A 16-byte digest is 24 Base64 characters with "==" padding, and 22 without it.
  EXPECT_EQ(hash->size(), 22u);
}

}  // namespace
}  // namespace tw
