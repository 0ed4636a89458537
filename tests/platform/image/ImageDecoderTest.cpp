/*
 * Runs ImageDecoder on JPEG and PNG bytes made by test encoders. Decoded bitmaps must match what
 * was encoded, and the EXIF orientation is reported as a number while the stored pixels stay as
 * they are. Grey PNGs widen to RGB, a pixel limit is enforced from the header alone, and damaged
 * input comes back with a stated reason. Because JPEG is lossy, its output is checked by colour
 * region with isRed/isBlue; PNG output is compared exactly. encodePng's refusal of inconsistent
 * bitmaps is covered as well.
 */
#include <gtest/gtest.h>

#include "platform/image/ImageDecoder.h"
#include "platform/image/PngEncoder.h"
#include "tests/imageeditor/ImageFixtures.h"

namespace tw {
namespace {

// A 16 x 8 photo: left half red, right half blue (8 x 8 blocks, so JPEG keeps them clean).
Bitmap redBlue() {
  Bitmap b = Bitmap::blank(16, 8, PixelFormat::RGB8);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      uint8_t* p = b.pixelAt(x, y);
      p[0] = x < 8 ? 255 : 0;
      p[2] = x < 8 ? 0 : 255;
    }
  }
  return b;
}

// The 25-step tolerances around 0 and 255 absorb JPEG rounding. The pixels probed below sit
// mid-block, away from the colour edge at x = 8.
bool isRed(const uint8_t* p) { return p[0] > 230 && p[1] < 25 && p[2] < 25; }
bool isBlue(const uint8_t* p) { return p[0] < 25 && p[1] < 25 && p[2] > 230; }

TEST(ImageDecoderTest, JpegDecodesToItsStoredPixelsWithTheExifOrientation) {
  // Orientations 9 and 0 fall outside EXIF's range of 1 to 8 and are expected to read as 1, like a
  // missing tag. bigEndian picks the EXIF block's byte order, so both orders get parsed.
  const struct {
    std::optional<int> exif;
    bool bigEndian;
    int expected;
  } cases[] = {
      {std::nullopt, true, 1}, {1, true, 1}, {6, true, 6}, {8, false, 8},
      {3, false, 3},           {9, true, 1}, {0, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exif.value_or(-1));
    const ImageDecodeResult result = ImageDecoder().decode(encodeJpeg(redBlue(), c.exif, c.bigEndian));
    ASSERT_TRUE(result.image) << result.error;
    EXPECT_EQ(result.image->exifOrientation, c.expected);
    const Bitmap& b = result.image->bitmap;
    ASSERT_EQ(b.width, 16u);
    ASSERT_EQ(b.height, 8u);
    EXPECT_EQ(b.format, PixelFormat::RGB8);
    // Orientation 6 or 8 would rotate the picture if it were applied. The bitmap stays 16 x 8 with
    // red on the left, so the decoder only reports the orientation.
    EXPECT_TRUE(isRed(b.pixelAt(3, 4)));
    EXPECT_TRUE(isBlue(b.pixelAt(12, 4)));
  }
}

TEST(ImageDecoderTest, PngDecodesPixelExactlyAndKeepsTransparency) {
  const Bitmap rgba = labelledBitmap(7, 5, PixelFormat::RGBA8);
  const Bitmap rgb = labelledBitmap(9, 4, PixelFormat::RGB8);
  // PNG is lossless, so for both formats the whole bitmap, alpha included, must compare equal.
  for (const Bitmap* original : {&rgba, &rgb}) {
    const std::optional<std::vector<uint8_t>> png = encodePng(*original);
    ASSERT_TRUE(png);
    ASSERT_GE(png->size(), 8u);
    EXPECT_EQ((*png)[1], 'P');
    const ImageDecodeResult result = ImageDecoder().decode(*png);
    ASSERT_TRUE(result.image) << result.error;
    EXPECT_EQ(result.image->bitmap, *original);
    // These PNGs carry no EXIF, so the orientation defaults to 1.
    EXPECT_EQ(result.image->exifOrientation, 1);
  }
}

TEST(ImageDecoderTest, GreyPngComesOutAsRgb) {
  const ImageDecodeResult result = ImageDecoder().decode(encodeGreyPng(2, 1, {10, 200}));
  ASSERT_TRUE(result.image) << result.error;
  const Bitmap& b = result.image->bitmap;
  ASSERT_EQ(b.format, PixelFormat::RGB8);
  // Each grey sample is copied into all three channels: 10 becomes 10,10,10 and 200 becomes
  // 200,200,200.
  EXPECT_EQ(b.pixels, (std::vector<uint8_t>{10, 10, 10, 200, 200, 200}));
}

TEST(ImageDecoderTest, ImagesOverThePixelLimitAreRefusedFromTheHeader) {
  const std::vector<uint8_t> jpeg = encodeJpeg(redBlue());
  const std::vector<uint8_t> png = *encodePng(labelledBitmap(16, 8));
  for (const auto* file : {&jpeg, &png}) {
    // 16 x 8 is 128 pixels, so a limit of 128 lets the image through and 127 refuses it. The check
    // counts width times height and allows equality.
    EXPECT_TRUE(ImageDecoder(128).decode(*file).image);
    const ImageDecodeResult refused = ImageDecoder(127).decode(*file);
    EXPECT_FALSE(refused.image);
    EXPECT_EQ(refused.error, "image of 16 x 8 pixels exceeds the limit of 127 pixels");
  }

  // A header claiming 60000 x 60000 pixels is refused before anything is allocated for it.
  std::vector<uint8_t> huge = jpeg;
  for (size_t i = 2; i + 8 < huge.size(); ++i) {
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {  // start of frame: length, precision, height, width
      // The bytes 0xEA 0x60 write 60000 big-endian into both height and width. The scan starts at
      // 2 to step past the start-of-image marker.
      huge[i + 5] = 0xEA, huge[i + 6] = 0x60, huge[i + 7] = 0xEA, huge[i + 8] = 0x60;
      break;
    }
  }
  // A default decoder uses the limit named in the message, and 60000 x 60000 is far above it.
  const ImageDecodeResult refused = ImageDecoder().decode(huge);
  EXPECT_FALSE(refused.image);
  EXPECT_EQ(refused.error, "image of 60000 x 60000 pixels exceeds the limit of 67108864 pixels");
}

// A JPEG cut at four fifths has complete headers but unfinished scan data. One cut at 20 bytes
// stops inside its headers, so the two get different reasons.
TEST(ImageDecoderTest, CorruptOrTruncatedFilesAreRefusedWithAReason) {
  const std::vector<uint8_t> jpeg = encodeJpeg(labelledBitmap(64, 64));
  const std::vector<uint8_t> png = *encodePng(labelledBitmap(16, 8));
  std::vector<uint8_t> badCrc = png;
  // Flipping one bit of the stored checksum makes the header chunk fail its CRC even though its
  // fields are intact.
  badCrc[30] ^= 0x01;  // IHDR's CRC
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reasonStart;
  } cases[] = {
      {"empty", {}, "not a JPEG or PNG image"},
      {"text", {'h', 'e', 'l', 'l', 'o'}, "not a JPEG or PNG image"},
      {"JPEG cut inside its pixel data",
       {jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() * 4 / 5)},
       "JPEG data ends before the image is complete"},
      {"JPEG with only its start", {jpeg.begin(), jpeg.begin() + 20}, "JPEG data is corrupt"},
      {"PNG cut in half",
       {png.begin(), png.begin() + static_cast<long>(png.size() / 2)},
       "PNG data is corrupt"},
      {"PNG with a damaged header", badCrc, "PNG data is corrupt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageDecodeResult result = ImageDecoder().decode(c.bytes);
    EXPECT_FALSE(result.image);
    // rfind with position 0 finds the reason only at the very start, so extra detail may follow
    // it.
    EXPECT_EQ(result.error.rfind(c.reasonStart, 0), 0u) << result.error;
  }
}

TEST(PngEncoderTest, RefusesAnInconsistentBitmap) {
  Bitmap short_ = labelledBitmap(4, 4);
  short_.pixels.pop_back();
  // One byte short of 4 x 4 pixels no longer matches the dimensions, and a zero width is refused
  // as well.
  EXPECT_FALSE(encodePng(short_));
  EXPECT_FALSE(encodePng(Bitmap::blank(0, 3, PixelFormat::RGB8)));
}

}  // namespace
}  // namespace tw
