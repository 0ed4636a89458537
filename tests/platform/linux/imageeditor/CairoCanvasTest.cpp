/*
 * Draws through CairoCanvas onto a 40 x 40 ARGB32 image surface and reads back single pixels'
 * alpha to check an even-odd fill, a border kept inside its rectangle, translations undone by
 * restore, and butt-capped lines. SetUp makes a fresh transparent surface and context for each
 * test, and TearDown frees both.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/linux/imageeditor/CairoCanvas.h"

namespace tw {
namespace {

// A 40 x 40 white-on-transparent surface to draw on and read back.
class CairoCanvasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 40);
    cr = cairo_create(surface);
  }
  void TearDown() override {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  // The alpha of the pixel at (x, y).
  int alphaAt(int x, int y) {
    // Flushing makes pending drawing reach the memory before the pixels are read.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    uint32_t pixel;
    // Rows are stride bytes apart, which may be more than 40 * 4. An ARGB32 pixel is one
    // native-endian 32-bit word with alpha in its top byte, hence the copy into a uint32_t and the
    // shift by 24.
    std::memcpy(&pixel, data + y * stride + x * 4, 4);
    return static_cast<int>(pixel >> 24);
  }

  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
};

TEST_F(CairoCanvasTest, EvenOddFillLeavesTheInnerRectangleUnpainted) {
  CairoCanvas canvas(cr);
  canvas.fillEvenOdd({{0, 0, 40, 40}, {10, 10, 20, 20}}, {0, 0, 0, 0.5});
  EXPECT_EQ(alphaAt(5, 5), 128);
  EXPECT_EQ(alphaAt(35, 20), 128);
  // The inner rectangle is inside both paths, so even-odd leaves it unpainted; (10, 10) is its
  // top-left pixel, and the test expects the inner edge to leave it clear.
  EXPECT_EQ(alphaAt(20, 20), 0);
  EXPECT_EQ(alphaAt(10, 10), 0);
}

TEST_F(CairoCanvasTest, TheBorderLiesInsideItsRectangleAndTranslationsNest) {
  CairoCanvas canvas(cr);
  canvas.save();
  canvas.translate({5, 5});
  canvas.strokeInnerBorder({0, 0, 20, 20}, 2, Color::white());
  canvas.restore();
  // The rectangle, moved by (5, 5), spans columns 5 to 24, so a 2-wide inner border covers 5 and 6
  // on the left and 23 and 24 on the right.
  EXPECT_EQ(alphaAt(5, 15), 255);  // left border column 5..6
  EXPECT_EQ(alphaAt(6, 15), 255);
  EXPECT_EQ(alphaAt(4, 15), 0) << "nothing outside the rectangle";
  EXPECT_EQ(alphaAt(7, 15), 0);
  EXPECT_EQ(alphaAt(24, 15), 255);
  EXPECT_EQ(alphaAt(25, 15), 0);

  canvas.strokeLine({30, 2}, {30, 12}, 4, Color::white());  // after restore: no translation
  // A width of 4 centred on x = 30 covers columns 28 to 31.
  EXPECT_EQ(alphaAt(28, 5), 255);
  EXPECT_EQ(alphaAt(31, 5), 255);
  EXPECT_EQ(alphaAt(27, 5), 0);
  EXPECT_EQ(alphaAt(30, 13), 0) << "butt caps end at the end point";
}

}  // namespace
}  // namespace tw
