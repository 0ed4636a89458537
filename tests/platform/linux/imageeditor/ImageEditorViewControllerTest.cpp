/*
 * Drives the real GTK editor screen over ImageEditorControllerImpl with a passthrough saver, and
 * records what reaches the delegate. open() builds the screen, presents it and pumps the main loop
 * until the photo area has a width. spin() then drains pending events so that deferred work, such
 * as closing or relayout, is done before the checks. The tests cover the crop view's fit, done and
 * cancel, a quarter turn with a dragged edge, mirroring, and the switch between portrait and
 * landscape arrangements.
 */
#include <gtest/gtest.h>

#include "imageeditor/ImageEditorControllerImpl.h"
#include "imageeditor/PassthroughImageSaverImpl.h"
#include "platform/linux/imageeditor/ImageEditorViewController.h"
#include "tests/imageeditor/ImageFixtures.h"

namespace tw {
namespace {

// Keeps each finished outcome in order and counts cancels, so the tests can check which one the
// controller sent and how often.
struct RecordingDelegate final : ImageEditorDelegate {
  void editingDidFinish(const ImageEditOutcome& outcome) override { outcomes.push_back(outcome); }
  void editingDidCancel() override { ++cancels; }
  std::vector<ImageEditOutcome> outcomes;
  int cancels = 0;
};

// The real GTK screen in a real window (under a virtual display in the test run).
class ImageEditorViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gtk_init_check()) << "the editor screen tests need a display"; }
  void TearDown() override {
    // The screen is destroyed first, so the spin can run any teardown it queued before the next
    // test starts.
    screen.reset();
    spin();
  }

  void open(Bitmap bitmap) {
    auto recording = std::make_unique<RecordingDelegate>();
    // The raw pointer is taken before ownership moves into the controller. A later open() replaces
    // it together with the screen.
    delegate = recording.get();
    screen = std::make_unique<ImageEditorViewController>(
        Image(std::move(bitmap), ImageOrientation::up),
        std::make_unique<ImageEditorControllerImpl>(std::make_unique<PassthroughImageSaverImpl>(),
                                                    std::move(recording)));
    screen->present(nullptr);
    // Until the window is mapped and the photo area has its size.
    for (int i = 0; i < 2000 && gtk_widget_get_width(screen->photoArea()) == 0; ++i) {
      g_main_context_iteration(nullptr, TRUE);
    }
    ASSERT_GT(gtk_widget_get_width(screen->photoArea()), 0);
    spin();
  }
  static void spin() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  bool windowShown() const { return gtk_widget_get_visible(GTK_WIDGET(screen->window())); }
  // at(0) throws when no outcome came, and std::get throws when the outcome is not an Image.
  const Image& finishedImage() const { return std::get<Image>(delegate->outcomes.at(0)); }

  std::unique_ptr<ImageEditorViewController> screen;
  RecordingDelegate* delegate = nullptr;  // owned by the screen's controller
};

TEST_F(ImageEditorViewControllerTest, TheCropViewLiesExactlyOverTheFittedPhoto) {
  open(labelledBitmap(200, 100));
  const Rect frame = screen->photoFrame();
  // A 200 x 100 photo keeps its 2 : 1 ratio when fitted.
  EXPECT_NEAR(frame.width / frame.height, 2.0, 1e-9);
  EXPECT_EQ(screen->cropView().bounds().size(), frame.size());
  // Untouched, the crop rectangle is the whole view.
  EXPECT_EQ(screen->cropView().cropRect(), screen->cropView().bounds());
}

TEST_F(ImageEditorViewControllerTest, DoneWithoutTouchingTheRectangleReturnsTheWholePhotoAndCloses) {
  const Bitmap photo = labelledBitmap(40, 30, PixelFormat::RGBA8);
  open(photo);
  screen->saveImage();
  ASSERT_EQ(delegate->outcomes.size(), 1u);
  EXPECT_EQ(finishedImage().orientation(), ImageOrientation::up);
  EXPECT_EQ(finishedImage().bitmap(), photo);
  EXPECT_TRUE(windowShown()) << "the screen closes in a later turn of the main loop";
  spin();
  EXPECT_FALSE(windowShown());
}

TEST_F(ImageEditorViewControllerTest, AfterAQuarterTurnLeftTheLeftHalfIsAnUprightImage150By400) {
  open(labelledBitmap(400, 300));
  screen->rotateLeft();
  spin();
  const Rect frame = screen->photoFrame();
  // After the turn, the 400 x 300 photo is shown 300 wide and 400 high, a 0.75 ratio.
  EXPECT_NEAR(frame.width / frame.height, 0.75, 1e-9);
  ASSERT_EQ(screen->cropView().cropRect().size(), frame.size()) << "a new photo size resets the rectangle";

  // Drag the rectangle's right edge to the middle, through the screen's own drag gesture.
  const Point rightEdge{frame.x + frame.width - 1, frame.y + frame.height / 2};
  screen->rectPanGesture().deliver(DragGesture::Phase::Began, rightEdge, {});
  screen->rectPanGesture().deliver(DragGesture::Phase::Changed, rightEdge, {-frame.width / 2, 0});
  screen->rectPanGesture().deliver(DragGesture::Phase::Ended, rightEdge, {-frame.width / 2, 0});
  screen->saveImage();

  ASSERT_EQ(delegate->outcomes.size(), 1u);
  const Image& done = finishedImage();
  EXPECT_EQ(done.orientation(), ImageOrientation::up);
  ASSERT_EQ(done.bitmap().width, 150u);
  ASSERT_EQ(done.bitmap().height, 400u);
  // Turned left, the stored top-right pixel shows at the top left (labels are x, y modulo 256).
  EXPECT_EQ(done.bitmap().pixelAt(0, 0)[0], 399 % 256);
  EXPECT_EQ(done.bitmap().pixelAt(0, 0)[1], 0);
  EXPECT_EQ(done.bitmap().pixelAt(149, 399)[1], 149);
}

TEST_F(ImageEditorViewControllerTest, MirroringTwiceShowsThePhotoAsItWas) {
  open(labelledBitmap(30, 20));
  // This is a copy, so the flips below cannot change it. The last check then asks that the same
  // shared bitmap comes back, not a redrawn copy.
  const Image before = *screen->shownImage();
  screen->flipHorizontaly();
  EXPECT_EQ(screen->shownImage()->orientation(), ImageOrientation::upMirrored);
  screen->flipHorizontaly();
  spin();
  EXPECT_EQ(screen->shownImage()->orientation(), before.orientation());
  EXPECT_EQ(screen->shownImage()->sharedBitmap(), before.sharedBitmap());
}

TEST_F(ImageEditorViewControllerTest, CancelAndClosingTheWindowEndTheEditAsCancelled) {
  open(labelledBitmap(30, 20));
  screen->cancelEdit();
  EXPECT_EQ(delegate->cancels, 1);
  EXPECT_FALSE(windowShown());
  EXPECT_TRUE(delegate->outcomes.empty());

  // This replaces the first screen, and delegate now points at the new screen's recorder. The 1
  // below is therefore the close's own cancel, not the earlier one.
  open(labelledBitmap(30, 20));
  gboolean handled = FALSE;
  // The same signal a window manager's close sends.
  g_signal_emit_by_name(screen->window(), "close-request", &handled);
  EXPECT_EQ(delegate->cancels, 1);
  EXPECT_FALSE(windowShown());
}

TEST_F(ImageEditorViewControllerTest, AWindowTurnedWiderSwitchesToTheLandscapeArrangementAndBack) {
  using Orientation = ImageEditorViewController::Orientation;
  open(labelledBitmap(40, 30));
  EXPECT_EQ(screen->arrangement(), Orientation::portrait);
  EXPECT_TRUE(gtk_widget_get_visible(screen->toolBar()));

  // A new default size only takes effect after a relayout, which the spin lets run before the
  // arrangement is read.
  gtk_window_set_default_size(screen->window(), 900, 500);
  spin();
  EXPECT_EQ(screen->arrangement(), Orientation::landscape);
  EXPECT_FALSE(gtk_widget_get_visible(screen->toolBar())) << "cancel and done move to the top bar";
  EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(screen->buttonsMainStack())),
            GTK_ORIENTATION_VERTICAL);

  gtk_window_set_default_size(screen->window(), 500, 900);
  spin();
  EXPECT_EQ(screen->arrangement(), Orientation::portrait);
  EXPECT_TRUE(gtk_widget_get_visible(screen->toolBar()));
  EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(screen->buttonsMainStack())),
            GTK_ORIENTATION_HORIZONTAL);
}

}  // namespace
}  // namespace tw
