/*
 * Checks Image and its orientation tags. The tests cover rendering upright, cropping a displayed
 * rectangle back to stored pixels, the controller's turns and mirror as pure tag changes, the EXIF
 * value mapping, and the controller's save path to delegate and completion. Labelled bitmaps and a
 * letter rendering let every shown pixel name its stored position.
 */
#include <gtest/gtest.h>

#include <string>

#include "imageeditor/Image.h"
#include "imageeditor/ImageEditorControllerImpl.h"
#include "imageeditor/PassthroughImageSaverImpl.h"
#include "tests/imageeditor/ImageFixtures.h"

namespace tw {
namespace {

using O = ImageOrientation;

// Every tag once, for checks that must hold whatever the stored orientation.
const O kAllTags[] = {O::up,         O::down,         O::left,         O::right,
                      O::upMirrored, O::downMirrored, O::leftMirrored, O::rightMirrored};

// Rows of letters naming stored pixels: stored 3 x 2 is "abc/def".
std::string lettersOf(const Bitmap& b) {
  std::string out;
  for (uint32_t y = 0; y < b.height; ++y) {
    if (y > 0) {
      out += '/';
    }
    for (uint32_t x = 0; x < b.width; ++x) {
      const uint8_t* p = b.pixelAt(x, y);
      // Each stored pixel becomes 'a' + 3y + x, so this reads bitmaps labelled 3 wide: stored (2,
      // 1) is 'f'. After turning, the letters still name stored positions.
      out += static_cast<char>('a' + p[1] * 3 + p[0]);
    }
  }
  return out;
}

TEST(ImageTest, UprightRenderingShowsTheStoredBitmapAsEachTagSays) {
  const struct {
    O tag;
    const char* shown;
  } cases[] = {
      {O::up, "abc/def"},
      {O::down, "fed/cba"},
      {O::left, "cf/be/ad"},
      {O::right, "da/eb/fc"},
      {O::upMirrored, "cba/fed"},
      {O::downMirrored, "def/abc"},
      {O::leftMirrored, "ad/be/cf"},
      {O::rightMirrored, "fc/eb/da"},
  };
  // Right shows "da/eb/fc", the stored bitmap turned clockwise with its bottom-left d at the top
  // left; left turns the other way, giving "cf/be/ad".
  const auto stored = std::make_shared<const Bitmap>(labelledBitmap(3, 2));
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.tag));
    const Image image(stored, c.tag);
    const Image upright = image.upright();
    EXPECT_EQ(upright.orientation(), O::up);
    EXPECT_EQ(upright.size(), image.size());
    EXPECT_EQ(upright.bitmap().format, PixelFormat::RGB8);
    EXPECT_EQ(lettersOf(upright.bitmap()), c.shown);
  }
  const Image up(stored, O::up);
  // Tag up renders by sharing the stored bitmap: the same pointer comes back.
  EXPECT_EQ(up.upright().sharedBitmap(), stored) << "an upright image is not copied";
}

TEST(ImageTest, UprightRenderingKeepsThePixelFormat) {
  const Image image(labelledBitmap(4, 2, PixelFormat::RGBA8), O::right);
  const Image upright = image.upright();
  ASSERT_EQ(upright.bitmap().format, PixelFormat::RGBA8);
  EXPECT_EQ(upright.size(), (Size{2, 4}));
  // Right: the stored bottom-left pixel is shown at the top left.
  const uint8_t* p = upright.bitmap().pixelAt(0, 0);
  EXPECT_EQ(p[0], 0);
  // Stored (0, 1), whose alpha is 255 - 0.
  EXPECT_EQ(p[1], 1);
  EXPECT_EQ(p[3], 255);
}

// The stored pixels of rect (in stored coordinates) of a labelled bitmap, as the crop must cut them.
void expectCutFrom(const Image& cut, Rect stored) {
  // Red and green carry stored x and y, both below 256 in these cases, so each cut pixel names its
  // stored source exactly.
  const Bitmap& b = cut.bitmap();
  ASSERT_EQ(b.width, stored.width);
  ASSERT_EQ(b.height, stored.height);
  for (uint32_t y = 0; y < b.height; ++y) {
    for (uint32_t x = 0; x < b.width; ++x) {
      ASSERT_EQ(b.pixelAt(x, y)[0], stored.x + x) << x << "," << y;
      ASSERT_EQ(b.pixelAt(x, y)[1], stored.y + y) << x << "," << y;
    }
  }
}

TEST(ImageTest, CropCutsTheStoredPixelsUnderTheDisplayedRectangleAndKeepsTheTag) {
  const struct {
    const char* name;
    uint32_t storedWidth, storedHeight;
    O tag;
    Rect displayed;
    Rect stored;
  } cases[] = {
      {"up", 100, 200, O::up, {10, 20, 30, 40}, {10, 20, 30, 40}},
      {"left, stored 200 x 100", 200, 100, O::left, {10, 20, 30, 40}, {140, 10, 40, 30}},
      {"right", 200, 100, O::right, {10, 20, 30, 40}, {20, 60, 40, 30}},
      {"down", 100, 200, O::down, {10, 20, 30, 40}, {60, 140, 30, 40}},
      {"upMirrored", 100, 200, O::upMirrored, {10, 20, 30, 40}, {60, 20, 30, 40}},
      {"fractional edges go to the nearest pixel edge",
       100,
       200,
       O::up,
       {9.6, 20.4, 30.2, 39.5},
       {10, 20, 30, 40}},
      {"the part outside the image is cut off", 100, 200, O::up, {90, 190, 30, 40}, {90, 190, 10, 10}},
  };
  // For left, shown column dx is stored row dx and shown row dy is stored column W - 1 - dy. So
  // displayed x 10..40, y 20..60 of a 200 x 100 photo are stored x 200 - 60..200 - 20 = 140..180
  // and y 10..40. Each edge, not the size, is rounded (9.6 to 10, 59.9 to 60), and the part beyond
  // the image is dropped.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Image image(labelledBitmap(c.storedWidth, c.storedHeight), c.tag);
    const std::optional<Image> cut = image.crop(c.displayed);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->orientation(), c.tag);
    expectCutFrom(*cut, c.stored);
  }
}

TEST(ImageTest, CropOfNothingOfTheImageIsAbsent) {
  const Image image(labelledBitmap(10, 10), O::up);
  EXPECT_FALSE(image.crop({20, 20, 5, 5}));
  // 0.2 wide: both edges round to 2, leaving no pixel.
  EXPECT_FALSE(image.crop({2, 2, 0.2, 5}));
}

Bitmap turnedClockwise(const Bitmap& in) {
  Bitmap out = Bitmap::blank(in.height, in.width, in.format);
  for (uint32_t y = 0; y < out.height; ++y) {
    for (uint32_t x = 0; x < out.width; ++x) {
      // out (x, y) takes in (y, H - 1 - x): the output's top row is the input's left column read
      // bottom-up.
      std::copy_n(in.pixelAt(y, in.height - 1 - x), bytesPerPixel(in.format), out.pixelAt(x, y));
    }
  }
  return out;
}

Bitmap mirrored(const Bitmap& in) {
  Bitmap out = Bitmap::blank(in.width, in.height, in.format);
  for (uint32_t y = 0; y < out.height; ++y) {
    for (uint32_t x = 0; x < out.width; ++x) {
      // Left and right swapped within each row.
      std::copy_n(in.pixelAt(in.width - 1 - x, y), bytesPerPixel(in.format), out.pixelAt(x, y));
    }
  }
  return out;
}

TEST(ImageEditorControllerTest, TurnsAndMirrorChangeOnlyTheTagAndShowThePhotoTurnedAndMirrored) {
  // No delegate: only the turns and the flip are used here.
  ImageEditorControllerImpl controller(std::make_unique<PassthroughImageSaverImpl>(), nullptr);
  const auto stored = std::make_shared<const Bitmap>(labelledBitmap(5, 3));
  for (O tag : kAllTags) {
    SCOPED_TRACE(static_cast<int>(tag));
    const Image image(stored, tag);
    const Bitmap shown = image.upright().bitmap();

    const Image right = controller.rotateRight(image);
    const Image left = controller.rotateLeft(image);
    const Image flipped = controller.flipHorizontally(image);
    for (const Image* changed : {&right, &left, &flipped}) {
      // Turns and flips return a new tag on the same stored bitmap.
      EXPECT_EQ(changed->sharedBitmap(), stored) << "no pixel is copied";
    }
    EXPECT_EQ(right.upright().bitmap(), turnedClockwise(shown));
    // A left turn equals three clockwise turns.
    EXPECT_EQ(left.upright().bitmap(), turnedClockwise(turnedClockwise(turnedClockwise(shown))));
    EXPECT_EQ(flipped.upright().bitmap(), mirrored(shown));

    Image r = image;
    Image l = image;
    // Four quarter turns either way give back the starting tag, as do left after right and two
    // flips.
    for (int i = 0; i < 4; ++i) {
      r = controller.rotateRight(r);
      l = controller.rotateLeft(l);
    }
    EXPECT_EQ(r.orientation(), tag);
    EXPECT_EQ(l.orientation(), tag);
    EXPECT_EQ(controller.rotateLeft(right).orientation(), tag);
    EXPECT_EQ(controller.flipHorizontally(flipped).orientation(), tag);
  }
}

TEST(ImageOrientationTest, ExifValuesMapToTheirTags) {
  const O expected[] = {O::up,           O::upMirrored, O::down,          O::downMirrored,
                        O::leftMirrored, O::right,      O::rightMirrored, O::left};
  for (int exif = 1; exif <= 8; ++exif) {
    EXPECT_EQ(imageOrientationFromExif(exif), expected[exif - 1]) << exif;
  }
  // Values outside 1 to 8 fall back to up.
  EXPECT_EQ(imageOrientationFromExif(0), O::up);
  EXPECT_EQ(imageOrientationFromExif(9), O::up);
}

struct RecordingDelegate final : ImageEditorDelegate {
  void editingDidFinish(const ImageEditOutcome& outcome) override { outcomes.push_back(outcome); }
  void editingDidCancel() override { ++cancels; }
  std::vector<ImageEditOutcome> outcomes;
  int cancels = 0;
};

struct FailingSaver final : ImageSaveFeature {
  void saveEditedImage(const Image& image, Completion completion) override {
    seen = image;
    // Fails at once, inside the call, with its own error.
    completion(ImageEditorError("disk full"));
  }
  std::optional<Image> seen;
};

TEST(ImageEditorControllerTest, SaveRendersUprightTellsTheDelegateThenCallsTheCompletionOnce) {
  auto delegate = std::make_unique<RecordingDelegate>();
  RecordingDelegate& told = *delegate;
  ImageEditorControllerImpl controller(std::make_unique<PassthroughImageSaverImpl>(), std::move(delegate));
  int completions = 0;
  bool delegateToldFirst = false;
  // A stored 3 x 2 tagged left must reach the delegate upright, as "cf/be/ad".
  controller.save(Image(labelledBitmap(3, 2), O::left), [&](const ImageSaveOutcome& outcome) {
    ++completions;
    // Records whether the delegate already had its outcome when the completion ran.
    delegateToldFirst = told.outcomes.size() == 1;
    // A failing ASSERT here only leaves the lambda.
    ASSERT_TRUE(std::holds_alternative<std::optional<Image>>(outcome));
    EXPECT_FALSE(std::get<std::optional<Image>>(outcome)) << "the passthrough saver gives no value";
  });
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(delegateToldFirst);
  ASSERT_EQ(told.outcomes.size(), 1u);
  const Image& finished = std::get<Image>(told.outcomes[0]);
  EXPECT_EQ(finished.orientation(), O::up);
  EXPECT_EQ(lettersOf(finished.bitmap()), "cf/be/ad");
}

TEST(ImageEditorControllerTest, ASaveFeatureErrorReachesTheDelegateAndTheCompletion) {
  auto saver = std::make_unique<FailingSaver>();
  FailingSaver& usedSaver = *saver;
  auto delegate = std::make_unique<RecordingDelegate>();
  RecordingDelegate& told = *delegate;
  ImageEditorControllerImpl controller(std::move(saver), std::move(delegate));
  std::optional<ImageSaveOutcome> completed;
  controller.save(Image(labelledBitmap(3, 2), O::down), [&](const ImageSaveOutcome& o) { completed = o; });
  ASSERT_TRUE(usedSaver.seen);
  // The saver gets the upright rendering, "fed/cba" for down, not the stored bitmap with its tag.
  EXPECT_EQ(lettersOf(usedSaver.seen->bitmap()), "fed/cba") << "the saver gets the upright photo";
  ASSERT_EQ(told.outcomes.size(), 1u);
  EXPECT_EQ(std::get<ImageEditorError>(told.outcomes[0]).description(), "disk full");
  ASSERT_TRUE(completed);
  // The same error reaches both the delegate and the completion.
  EXPECT_EQ(std::get<ImageEditorError>(*completed).description(), "disk full");
}

}  // namespace
}  // namespace tw
