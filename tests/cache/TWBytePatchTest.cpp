/*
 * Tests TWBytePatch, which makes a zstd patch turning a base text into a target and applies it
 * back. make is checked on patch size and determinism. apply is checked on exact rebuild, decoder
 * memory, and refusal of patches or expected sizes that do not fit.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "cache/TWBytePatch.h"

namespace tw {
namespace {

// Text that does not compress by itself: a patch is small only when it finds the base.
std::string randomLines(size_t bytes, unsigned seed) {
  // Seeded, so each seed gives the same text on every run.
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < bytes) {
    // Each line is 60 random lowercase letters plus a newline, 61 bytes, which is why one line's
    // worth is 61 in the edits below.
    for (int i = 0; i < 60; ++i) text += static_cast<char>('a' + random() % 26);
    text += '\n';
  }
  return text;
}

TEST(TWBytePatchTest, AFewEditedLinesOfALargeFileMakeATinyPatchThatRebuildsItExactly) {
  const std::string base = randomLines(400 * 1024, 1);
  std::string target = base;
  // Edits three places: a 61-byte span near the start is replaced by a longer text, a line is
  // inserted at 200 KiB, and 61 bytes are removed at 350 KiB. The rest matches the base.
  target.replace(1000, 61, "// a line of the new release, longer than the one it replaces\n");
  target.insert(200 * 1024, "console.log('added');\n");
  target.erase(350 * 1024, 61);

  const auto patch = TWBytePatch::make(base, target);
  ASSERT_TRUE(patch);
  // About 400 KiB of target must fit in under 1000 bytes of patch, which holds only if the patch
  // reuses the base.
  EXPECT_LT(patch->size(), 1000u) << "of " << target.size();
  EXPECT_EQ(TWBytePatch::make(base, target), patch) << "the same inputs give the same patch";

  TWBytePatch::Usage usage;
  // apply is told the target's size, and usage reports the peak bytes the decoder needed.
  auto rebuilt = TWBytePatch::apply(base, *patch, target.size(), &usage);
  ASSERT_TRUE(rebuilt.isOk()) << rebuilt.status().message();
  EXPECT_EQ(*rebuilt, target);
  EXPECT_GT(usage.decoderPeakBytes, 0u);
  EXPECT_LE(usage.decoderPeakBytes, TWBytePatch::kMaxDecoderBytes);
}

TEST(TWBytePatchTest, WhatIsNotAPatchOfTheRightSizeIsRefused) {
  const std::string base = randomLines(64 * 1024, 2);
  // The base with "changed\n" inserted at byte 30000, giving a patch of a size near 64 KiB to test
  // against.
  const std::string target = base.substr(0, 30000) + "changed\n" + base.substr(30000);
  const std::string patch = TWBytePatch::make(base, target).value();
  const std::string other = TWBytePatch::make(base, base + "more\n").value();
  struct Case {
    const char* name;
    std::string patch;
    uint64_t expectedSize;
    Status::Code code;
  };
  // The byte cases all come back Corrupt: a size other than expected, truncation, trailing bytes,
  // a second frame, and non-patch or empty input. The size cases, zero or one past kMaxFileBytes,
  // come back InvalidArgument whatever the patch.
  const Case cases[] = {
      {"another size than the manifest's", patch, target.size() + 1, Status::Code::Corrupt},
      {"cut short", patch.substr(0, patch.size() - 3), target.size(), Status::Code::Corrupt},
      {"bytes after the frame", patch + "x", target.size(), Status::Code::Corrupt},
      {"two frames", patch + other, target.size(), Status::Code::Corrupt},
      {"not zstd at all", std::string(200, 'z'), target.size(), Status::Code::Corrupt},
      {"empty", "", target.size(), Status::Code::Corrupt},
      {"an empty file", patch, 0, Status::Code::InvalidArgument},
      {"a file beyond the bound", patch, TWBytePatch::kMaxFileBytes + 1, Status::Code::InvalidArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = TWBytePatch::apply(base, c.patch, c.expectedSize);
    ASSERT_FALSE(result.isOk());
    EXPECT_EQ(result.status().code(), c.code) << result.status().message();
  }
  // Applied to other bytes than it was made from, a patch rebuilds something else, or nothing:
  // never the file (which the caller's content hash tells).
  auto elsewhere = TWBytePatch::apply(randomLines(64 * 1024, 3), patch, target.size());
  EXPECT_TRUE(!elsewhere.isOk() || *elsewhere != target);
}

}  // namespace
}  // namespace tw
