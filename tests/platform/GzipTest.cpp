#include <gtest/gtest.h>

#include <string>

#include "platform/Gzip.h"

namespace tw {
namespace {

TEST(Gzip, CompressedBytesDecompressToThemselves) {
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    text += R"({"body":{"stringValue":"record )" + std::to_string(i) + R"("}},)";
  }
  const std::string compressed = gzipCompress(text);
  EXPECT_LT(compressed.size(), text.size() / 5);
  EXPECT_EQ(static_cast<unsigned char>(compressed[0]), 0x1f);  // the gzip magic, not zlib's
  EXPECT_EQ(static_cast<unsigned char>(compressed[1]), 0x8b);
  EXPECT_EQ(gzipDecompress(compressed), text);
  EXPECT_EQ(gzipDecompress(gzipCompress("")), "");
}

TEST(Gzip, WhatIsNoWholeGzipStreamDecompressesToNothing) {
  const std::string compressed = gzipCompress(std::string(10000, 'a'));
  EXPECT_FALSE(gzipDecompress(compressed.substr(0, compressed.size() - 4)).has_value());  // cut short
  EXPECT_FALSE(gzipDecompress("not gzip at all").has_value());
}

}  // namespace
}  // namespace tw
