/*
 * Runs the edit-image plug-in inside a headless container on a manual run loop, with a fake screen
 * factory in place of the editor screen. Tests send "edit" commands holding Base64 image text, act
 * as the user through the controller the plug-in built (crop, save, turn, cancel), then read the
 * bridge results stored under the callback id. The loop is run until idle before results are read,
 * so queued work and answers have arrived. Cases cover PNG and EXIF-tagged JPEG input shown
 * upright, rejected input, the cropped result as Base64 PNG, cancel, a second edit replacing the
 * first, direct finishEditing errors and dismissal when the container goes.
 */
#include <gtest/gtest.h>

#include "imageeditor/EditImagePlugin.h"
#include "imageeditor/ImageEditorPlugins.h"
#include "platform/Crypto.h"
#include "platform/container/HeadlessContainer.h"
#include "platform/image/PngEncoder.h"
#include "tests/imageeditor/ImageFixtures.h"
#include "tests/test_util/ManualRunLoop.h"

namespace tw {
namespace {

// Stands in for the platform's editor screen: keeps what the plug-in built it with, so a test can
// act as the user through the controller, as the screen does.
struct ScreenLog {
  // The counts live in the factory, not in the screens, so they survive the plug-in destroying a
  // screen; dismissed is read after the container is gone.
  int made = 0;
  int presented = 0;
  int dismissed = 0;
};

// Keeps the image and controller the plug-in made it with, so a test can act as the user.
class FakeScreen final : public ImageEditorScreen {
 public:
  FakeScreen(ScreenLog& log, std::optional<Image> shown, std::unique_ptr<ImageEditorController> made)
      : image(std::move(shown)), controller(std::move(made)), log_(log) {}
  void present(ViewController* /*presenter*/) override { ++log_.presented; }
  void dismiss() override { ++log_.dismissed; }

  // Done: the crop rectangle (in displayed pixels) of the photo shown now.
  void done(const Image& shown, Rect rect) {
    // rect is in the coordinates of shown, which may be a turned copy of image; a failing ASSERT
    // leaves only done.
    std::optional<Image> cut = controller->crop(shown, rect);
    ASSERT_TRUE(cut);
    // The quarter-turn test expects saves to be 1 as soon as done returns, so this completion runs
    // within save there.
    controller->save(*cut, [this](const ImageSaveOutcome&) { ++saves; });
  }
  // Cancel reaches the plug-in through the controller's delegate.
  void cancel() { controller->delegate()->editingDidCancel(); }

  std::optional<Image> image;
  std::unique_ptr<ImageEditorController> controller;
  int saves = 0;

 private:
  // The screen lives in the container, which TearDown destroys before the fixture's factory, so
  // the log outlives it.
  ScreenLog& log_;
};

class FakeScreenFactory final : public ImageEditorScreenFactory {
 public:
  std::unique_ptr<ImageEditorScreen> makeScreen(std::optional<Image> image,
                                                std::unique_ptr<ImageEditorController> controller) override {
    ++log.made;
    auto screen = std::make_unique<FakeScreen>(log, std::move(image), std::move(controller));
    // Replaced by each new screen; valid only while the plug-in keeps that screen.
    latest = screen.get();
    return screen;
  }
  ScreenLog log;
  FakeScreen* latest = nullptr;  // owned by the plug-in
};

std::string base64Of(const std::vector<uint8_t>& bytes) { return base64Encode(bytes); }

class EditImagePluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the container starts and cleared only after it is gone, so work posted to the
    // main loop queues here until runUntilIdle.
    RunLoop::setMain(loop);
    AppConfiguration config;
    config.id = "test.app";
    config.plugins = {{"EditImagePlugin", "EditImagePlugin", false}};
    PluginRegistry registry;
    // Registers the plug-ins with this factory, so an edit builds a FakeScreen.
    registerImageEditorPlugins(registry, screens);
    container = std::make_unique<HeadlessContainer>(config, std::move(registry));
    container->start();
  }
  void TearDown() override {
    container.reset();
    RunLoop::setMain(nullptr);
  }

  // exec answers with the callback id at once; running the loop lets the plug-in decode and build
  // its screen before the test looks.
  std::string edit(Json arguments) {
    const std::string id = container->exec("EditImagePlugin", "edit", std::move(arguments));
    loop->runUntilIdle();
    return id;
  }
  // The loop runs first so answers still queued reach the container.
  std::vector<BridgeResult> results(const std::string& id) {
    loop->runUntilIdle();
    return container->results(id);
  }
  EditImagePlugin& plugin() {
    // A dynamic_cast to a reference throws std::bad_cast if the instance is of another class.
    return dynamic_cast<EditImagePlugin&>(*container->getCommandInstance("EditImagePlugin"));
  }

  std::shared_ptr<ManualRunLoop> loop = std::make_shared<ManualRunLoop>();
  FakeScreenFactory screens;
  std::unique_ptr<HeadlessContainer> container;
};

TEST_F(EditImagePluginTest, APngOpensTheEditorOnItsBitmapAndKeepsTheCallbackOpen) {
  const Bitmap original = labelledBitmap(6, 4, PixelFormat::RGBA8);
  // An RGBA bitmap must come back pixel for pixel, alpha included.
  const std::string id = edit(Json::array({base64Of(*encodePng(original))}));
  ASSERT_EQ(screens.log.made, 1);
  EXPECT_EQ(screens.log.presented, 1);
  ASSERT_TRUE(screens.latest->image);
  EXPECT_EQ(screens.latest->image->orientation(), ImageOrientation::up);
  EXPECT_EQ(screens.latest->image->bitmap(), original);
  // While the editor is open the callback stays stored and unanswered.
  EXPECT_TRUE(results(id).empty()) << "no answer until the edit ends";
  EXPECT_EQ(plugin().callbackId(), id);
}

TEST_F(EditImagePluginTest, AJpegTaggedRightOpensUpright) {
  // 16 x 8, left half red, right half blue; shown turned clockwise: 8 x 16, red on top.
  Bitmap photo = Bitmap::blank(16, 8, PixelFormat::RGB8);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      // In RGB8, channel 0 is red and channel 2 is blue, so x below 8 is red and the rest blue.
      photo.pixelAt(x, y)[x < 8 ? 0 : 2] = 255;
    }
  }
  // EXIF 6, which maps to the right tag; shown turned clockwise, the left half lands on top.
  edit(Json::array({base64Of(encodeJpeg(photo, 6))}));
  ASSERT_EQ(screens.log.made, 1);
  const Image& shown = *screens.latest->image;
  EXPECT_EQ(shown.orientation(), ImageOrientation::up);
  ASSERT_EQ(shown.bitmap().width, 8u);
  ASSERT_EQ(shown.bitmap().height, 16u);
  // Checked with margins because JPEG is lossy; (4, 3) lies in the top half, (4, 12) in the
  // bottom.
  EXPECT_GT(shown.bitmap().pixelAt(4, 3)[0], 230);
  EXPECT_LT(shown.bitmap().pixelAt(4, 3)[2], 25);
  EXPECT_GT(shown.bitmap().pixelAt(4, 12)[2], 230);
  EXPECT_LT(shown.bitmap().pixelAt(4, 12)[0], 25);
}

TEST_F(EditImagePluginTest, BadInputAnswersInvalidImageDataAndOpensNothing) {
  const std::string png = base64Of(*encodePng(labelledBitmap(6, 4)));
  // The data-URL prefix and the line break must be refused, not stripped. The cut-short PNG keeps
  // whole Base64 quartets from the first half of the text (100 characters give 100 / 2 / 4 * 4 =
  // 48), so its Base64 stays valid and only the PNG is short.
  const struct {
    const char* name;
    Json arguments;
  } cases[] = {
      {"no argument", Json::array()},
      {"a number", Json::array({42})},
      {"a line break in the Base64 text", Json::array({png.substr(0, 20) + "\n" + png.substr(20)})},
      {"a data-URL prefix", Json::array({"data:image/png;base64," + png})},
      {"Base64 of something not an image", Json::array({base64Encode(std::string("plain words"))})},
      {"a PNG cut short",
       Json::array({base64Of(std::vector<uint8_t>(*base64Decode(png.substr(0, png.size() / 2 / 4 * 4))))})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = edit(c.arguments);
    const auto answers = results(id);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, BridgeResult::Status::Error);
    EXPECT_EQ(answers[0].payload, "Invalid image data");
  }
  // Failed edits make no screen and store no callback.
  EXPECT_EQ(screens.log.made, 0);
  EXPECT_FALSE(plugin().callbackId());
}

TEST_F(EditImagePluginTest, AnUninitialisedPluginAnswersInvalidImageData) {
  EditImagePlugin standalone(screens);
  // Built and attached by hand, without the container's start-up.
  standalone.attach(nullptr, nullptr, container.get(), "EditImagePlugin");
  BridgeCommand command{"cb-standalone", "EditImagePlugin", "edit",
                        Json::array({base64Of(*encodePng(labelledBitmap(2, 2)))})};
  // execute reports the command as handled even though its answer is an error.
  EXPECT_TRUE(standalone.execute(command));
  // The answer still goes through the container, under the command's own id.
  const auto answers = results("cb-standalone");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, BridgeResult::Status::Error);
  EXPECT_EQ(answers[0].payload, "Invalid image data");
  EXPECT_EQ(screens.log.made, 0);
}

TEST_F(EditImagePluginTest, DoneAfterAQuarterTurnLeftDeliversTheCroppedUprightPhotoAsBase64Png) {
  const std::string id = edit(Json::array({base64Of(*encodePng(labelledBitmap(400, 300)))}));
  FakeScreen& screen = *screens.latest;
  // Turned left the photo shows 300 x 400; the crop keeps its left half.
  const Image turned = screen.controller->rotateLeft(*screen.image);
  screen.done(turned, {0, 0, 150, 400});
  EXPECT_EQ(screen.saves, 1);

  const auto answers = results(id);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, BridgeResult::Status::Ok);
  ASSERT_TRUE(answers[0].payload.is_string());
  const std::optional<Bitmap> edited = bitmapOfBase64Image(answers[0].payload.get<std::string>());
  ASSERT_TRUE(edited);
  const Bitmap& b = *edited;
  ASSERT_EQ(b.width, 150u);
  ASSERT_EQ(b.height, 400u);
  // Turned left, the stored top-right pixel (399, 0) shows at the top left and the stored
  // (0, 149) at the bottom right of the left half. Labels are x and y modulo 256.
  EXPECT_EQ(b.pixelAt(0, 0)[0], 399 % 256);
  EXPECT_EQ(b.pixelAt(0, 0)[1], 0);
  EXPECT_EQ(b.pixelAt(149, 399)[0], 0);
  EXPECT_EQ(b.pixelAt(149, 399)[1], 149);
}

TEST_F(EditImagePluginTest, CancelAnswersWithNoResultAndNoPayload) {
  const std::string id = edit(Json::array({base64Of(*encodePng(labelledBitmap(6, 4)))}));
  screens.latest->cancel();
  const auto answers = results(id);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, BridgeResult::Status::NoResult);
  EXPECT_TRUE(answers[0].payload.is_null());
}

TEST_F(EditImagePluginTest, ASecondEditReplacesTheFirstAndTakesItsResults) {
  const std::string png = base64Of(*encodePng(labelledBitmap(6, 4)));
  const std::string first = edit(Json::array({png}));
  const std::string second = edit(Json::array({png}));
  EXPECT_EQ(screens.log.made, 2);
  EXPECT_EQ(screens.log.dismissed, 1) << "the first editor is taken away";
  screens.latest->done(*screens.latest->image, {0, 0, 6, 4});
  // The replaced edit never answers; the one result goes to the second callback.
  EXPECT_TRUE(results(first).empty());
  ASSERT_EQ(results(second).size(), 1u);
  EXPECT_EQ(results(second)[0].status, BridgeResult::Status::Ok);
}

TEST_F(EditImagePluginTest, FinishingWithoutAnImageAnswersTheErrorsDescription) {
  const std::string id = edit(Json::array({base64Of(*encodePng(labelledBitmap(6, 4)))}));
  // The error's own description becomes the payload.
  plugin().finishEditing(std::nullopt, ImageEditorError("the photo was lost"));
  // With neither image nor error the answer is still Error, carrying the generic description.
  plugin().finishEditing(std::nullopt, std::nullopt);
  const auto answers = results(id);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].status, BridgeResult::Status::Error);
  EXPECT_EQ(answers[0].payload, "the photo was lost");
  EXPECT_EQ(answers[1].status, BridgeResult::Status::Error);
  EXPECT_EQ(answers[1].payload, ImageEditorError::kGenericDescription);
  // The callback is kept after each answer, which is why both answers reach id.
  EXPECT_EQ(plugin().callbackId(), id) << "the callback stays stored";
}

TEST_F(EditImagePluginTest, APluginThatGoesClosesItsOpenEditor) {
  edit(Json::array({base64Of(*encodePng(labelledBitmap(6, 4)))}));
  ASSERT_EQ(screens.log.dismissed, 0);
  // Destroying the container destroys the plug-in, which must dismiss the editor it presented.
  container.reset();
  EXPECT_EQ(screens.log.dismissed, 1);
}

}  // namespace
}  // namespace tw
