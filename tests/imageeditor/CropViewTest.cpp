/*
 * Tests a crop view driven by a scripted drag gesture. setBounds sizes the view, and the gesture's
 * begin, moveBy, end, cancel and drag calls feed it touches. The tests then read back cropRect,
 * state, lastCropRect, the rectangle layer, and what draw puts on a recording canvas. The view is
 * built on the fixture's gesture, registers itself as the gesture's action, and takes that action
 * off again when it is destroyed. Most tests first call layOut, which resets the rectangle to the
 * whole view and drags two opposite corners into place, so every case starts from a known
 * rectangle.
 */
#include <gtest/gtest.h>

#include <memory>

#include "imageeditor/CropView.h"
#include "tests/imageeditor/RecordingCanvas.h"
#include "tests/imageeditor/ScriptedDragGesture.h"

namespace tw {

// Readable rectangles in failure messages.
void PrintTo(const Rect& r, std::ostream* os) {
  *os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}
// gtest finds these printers by argument-dependent lookup, so they sit directly in namespace tw
// beside Rect and Point, not inside the anonymous namespace below.
void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }

namespace {

using State = CropView::State;

// Each test gets a fresh gesture and a view listening to it.
class CropViewTest : public ::testing::Test {
 protected:
  // A view of W x H whose crop rectangle was dragged to rect (from the whole view).
  void layOut(Size size, Rect rect) {
    // Passing through an empty size makes the next call a size change even when size equals the
    // current one; a layout pass with an unchanged size would keep the old rectangle.
    view.setBounds({});  // a size change resets the rectangle to the whole view
    view.setBounds(size);
    // Touching (0, 0), the top-left corner of the whole-view rectangle, and moving by (x, y) puts
    // the top-left corner in place while the bottom-right corner stays at the view's corner.
    gesture.drag({0, 0}, {rect.x, rect.y});
    // The bottom-right corner then moves from (W, H) by (maxX - W, maxY - H); for a 400 x 400 view
    // and rectangle (100, 100, 200, 200) that is (-100, -100), ending it at (300, 300).
    gesture.drag({size.width, size.height}, {rect.maxX() - size.width, rect.maxY() - size.height});
    // A fatal failure here only leaves layOut; gtest lets the calling test run on, so its later
    // checks may fail too.
    ASSERT_EQ(view.cropRect(), rect);
  }

  // Declared before view, so it is built first and destroyed last; the view's destructor can still
  // take its action off the gesture.
  ScriptedDragGesture gesture;
  CropView view{gesture};
};

TEST_F(CropViewTest, NewSizeMakesTheWholeViewTheCropRectangle) {
  view.setBounds({200, 100});
  EXPECT_EQ(view.cropRect(), (Rect{0, 0, 200, 100}));

  layOut({200, 100}, {20, 10, 150, 80});
  view.setBounds({200, 100});
  EXPECT_EQ(view.cropRect(), (Rect{20, 10, 150, 80}))
      << "a layout pass with the same size keeps the rectangle";

  // Swapping width and height counts as a new size, so the dragged rectangle is dropped.
  view.setBounds({100, 200});
  EXPECT_EQ(view.cropRect(), (Rect{0, 0, 100, 200}));
}

// One touch at the start of a drag and the state it must select.
struct GrabCase {
  const char* name;
  Point touch;
  State expected;
};

TEST_F(CropViewTest, TheTouchWhereADragBeginsChoosesWhatItMoves) {
  // Rectangle (100, 100, 200, 200) in a 400 x 400 view; grab margin 20.
  const GrabCase cases[] = {
      {"10 above and left of the top-left corner", {90, 90}, State::DraggingTopLeft},
      {"top-right corner, outside", {310, 90}, State::DraggingTopRight},
      {"bottom-left corner, outside", {90, 310}, State::DraggingBottomLeft},
      {"bottom-right corner, inside", {295, 295}, State::DraggingBottomRight},
      {"corner square and top band overlap: the corner wins", {115, 105}, State::DraggingTopLeft},
      {"top band above the edge", {200, 85}, State::DraggingTop},
      {"top band at its upper limit", {200, 80}, State::DraggingTop},
      {"bottom band", {200, 315}, State::DraggingBottom},
      {"left band", {85, 200}, State::DraggingLeft},
      {"right band, inside", {285, 200}, State::DraggingRight},
      {"inside, off the bands", {200, 200}, State::DraggingRect},
      {"just beyond the top band", {200, 79.5}, State::notDragging},
      {"far outside", {20, 380}, State::notDragging},
  };
  // Edges lie at 100 and 300 on both axes, so with margin 20 the top band reaches up to y = 80
  // inclusive: 80 grabs and 79.5 does not. (115, 105) is within 20 of the top-left corner on both
  // axes, which is why the corner wins over the top band.
  layOut({400, 400}, {100, 100, 200, 200});
  // The rectangle is laid out once: each case ends its drag without moving, so the next case sees
  // the same rectangle.
  for (const GrabCase& c : cases) {
    SCOPED_TRACE(c.name);
    gesture.begin(c.touch);
    EXPECT_EQ(view.state(), c.expected);
    if (c.expected != State::notDragging) {
      // Beginning a drag snapshots the rectangle as lastCropRect; later moves are measured from
      // it.
      EXPECT_EQ(view.lastCropRect(), view.cropRect());
    }
    // Ending returns to notDragging whatever state the touch chose, including when no drag began.
    gesture.end();
    EXPECT_EQ(view.state(), State::notDragging);
  }
}

// A drag that begins at touch, moves by translation in total, and must leave the rectangle at
// expected.
struct ResizeCase {
  const char* name;
  Point touch;
  Point translation;
  Rect expected;
};

TEST_F(CropViewTest, DraggingEdgesAndCornersResizesWithinTheView) {
  // Rectangle (50, 50, 200, 300) in a 300 x 400 view: right edge at 250, bottom at 350.
  const ResizeCase cases[] = {
      {"top down", {150, 50}, {7, 30}, {50, 80, 200, 270}},
      {"bottom up", {150, 350}, {0, -50}, {50, 50, 200, 250}},
      {"left right", {50, 200}, {20, 9}, {70, 50, 180, 300}},
      {"right left", {250, 200}, {-20, 0}, {50, 50, 180, 300}},
      {"top-left corner", {50, 50}, {10, 20}, {60, 70, 190, 280}},
      {"top-right corner", {250, 50}, {10, 20}, {50, 70, 210, 280}},
      {"bottom-left corner", {50, 350}, {10, 20}, {60, 50, 190, 320}},
      {"bottom-right corner", {250, 350}, {10, 20}, {50, 50, 210, 320}},
      {"left edge 500 right: minimum width pushed to the right border",
       {50, 200},
       {500, 0},
       {237, 50, 63, 300}},
      {"top edge 1000 down: minimum height pushed to the bottom border",
       {150, 50},
       {0, 1000},
       {50, 330, 200, 70}},
      {"right edge 500 left: minimum width at the left edge", {250, 200}, {-500, 0}, {50, 50, 63, 300}},
      {"bottom edge up past the top", {150, 350}, {0, -400}, {50, 50, 200, 70}},
      {"left edge out past the border stops there; the right edge stays",
       {50, 200},
       {-100, 0},
       {0, 50, 250, 300}},
      {"top-left corner out past both borders", {50, 50}, {-100, -100}, {0, 0, 250, 350}},
      {"bottom-right corner out past both borders", {250, 350}, {100, 100}, {50, 50, 250, 350}},
  };
  // "top down" moves only the top edge, so its x of 7 is ignored and (50, 50 + 30, 200, 300 - 30)
  // results. The expectations show a minimum width of 63 and height of 70, pushed against the far
  // border on overshoot (left edge 500 right: x = 300 - 63 = 237). An edge dragged out of the view
  // stops at the border with the opposite edge kept (left edge -100: x 0, width 250).
  for (const ResizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Laid out again for every case, because each case changes the rectangle.
    layOut({300, 400}, {50, 50, 200, 300});
    gesture.begin(c.touch);
    gesture.moveBy(c.translation);
    EXPECT_EQ(view.cropRect(), c.expected);
    // Checked before end: the layer frame is updated on each move, not only when the drag
    // finishes.
    EXPECT_EQ(view.rectLayer().frame(), c.expected) << "the frame follows the finger at once";
    gesture.end();
    EXPECT_EQ(view.cropRect(), c.expected) << "ending keeps the rectangle";
  }
}

TEST_F(CropViewTest, MovingTheWholeRectangleKeepsItsSizeInsideTheView) {
  const ResizeCase cases[] = {
      {"a little", {150, 200}, {10, -20}, {60, 30, 200, 300}},
      {"far beyond the bottom right", {150, 200}, {1000, 1000}, {100, 100, 200, 300}},
      {"far beyond the top left", {150, 200}, {-1000, -1000}, {0, 0, 200, 300}},
  };
  for (const ResizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Touch (150, 200) is inside and off the bands, so the whole rectangle moves: (10, -20) gives
    // (60, 30). Overshoots stop with the far edges on the border, at x = 300 - 200 = 100 and y =
    // 400 - 300 = 100, or at 0, and the size never changes.
    layOut({300, 400}, {50, 50, 200, 300});
    gesture.drag(c.touch, c.translation);
    EXPECT_EQ(view.cropRect(), c.expected);
  }
}

TEST_F(CropViewTest, EveryChangeAppliesTheTotalTranslationToTheRectangleAtTheStart) {
  layOut({300, 400}, {50, 50, 200, 300});
  // Touch (50, 200) is on the left edge.
  gesture.begin({50, 200});
  // Each moveBy gives the translation since begin, not a step. After the loop it is 30, so the
  // left edge sits at 50 + 30 = 80; had the steps added up, 465 would have hit the minimum width.
  for (double x = 1; x <= 30; ++x) {
    gesture.moveBy({x, 0});
  }
  EXPECT_EQ(view.cropRect(), (Rect{80, 50, 170, 300}));
  // -10 is again a total, so the edge goes back past its start to 40, with width 250 - 40 = 210.
  gesture.moveBy({-10, 0});
  EXPECT_EQ(view.cropRect(), (Rect{40, 50, 210, 300}));
}

TEST_F(CropViewTest, ATouchOutsideEveryGrabAreaLeavesTheRectangleAlone) {
  layOut({300, 400}, {50, 50, 200, 300});
  gesture.begin({150, 20});  // 30 above the top edge
  // The top edge is at 50 and the band ends at 30, so y = 20 lies outside every grab area and the
  // later moves are ignored.
  EXPECT_EQ(view.state(), State::notDragging);
  gesture.moveBy({0, 100});
  gesture.moveBy({-40, 200});
  EXPECT_EQ(view.cropRect(), (Rect{50, 50, 200, 300}));
  gesture.end();
}

TEST_F(CropViewTest, ASecondBeginDuringADragChangesNothing) {
  layOut({300, 400}, {50, 50, 200, 300});
  gesture.begin({150, 50});
  ASSERT_EQ(view.state(), State::DraggingTop);
  // Touch (150, 200) would begin a move on its own; during a drag it is ignored and the top-edge
  // drag goes on.
  gesture.begin({150, 200});
  EXPECT_EQ(view.state(), State::DraggingTop);
  gesture.moveBy({0, 10});
  // Top 50 + 10 = 60 and height 300 - 10 = 290, measured from the rectangle at the first begin.
  EXPECT_EQ(view.cropRect(), (Rect{50, 60, 200, 290}));
}

TEST_F(CropViewTest, ACancelledDragEndsSoTheNextDragStartsAfresh) {
  layOut({300, 400}, {50, 50, 200, 300});
  gesture.begin({50, 200});
  gesture.moveBy({40, 0});
  // Cancel ends the drag as end does and keeps the rectangle reached: left edge 50 + 40 = 90,
  // width 160.
  gesture.cancel();
  EXPECT_EQ(view.state(), State::notDragging);
  ASSERT_EQ(view.cropRect(), (Rect{90, 50, 160, 300}));

  // Inside the rectangle now: a move, not a resize from the rectangle the lost drag began with.
  gesture.begin({150, 200});
  // (150, 200) is 60 from the new left edge at 90, outside its band.
  EXPECT_EQ(view.state(), State::DraggingRect);
  gesture.moveBy({-10, 0});
  // The move starts from this drag's snapshot (90, 50, 160, 300): x 90 - 10 = 80, width kept.
  EXPECT_EQ(view.cropRect(), (Rect{80, 50, 160, 300}));
}

TEST_F(CropViewTest, APhotoSmallerThanTheMinimumKeepsTheRectangleInsideIt) {
  // No layOut: the rectangle is the whole 40 x 50 view, smaller than the 63 x 70 minimum seen in
  // the resize cases.
  view.setBounds({40, 50});
  // Dragging the left edge in by 10 would go under the minimum width, yet the expected rectangle
  // stays the whole view.
  gesture.drag({0, 25}, {10, 0});
  EXPECT_EQ(view.cropRect(), (Rect{0, 0, 40, 50}));
  gesture.drag({20, 50}, {0, -30});
  EXPECT_EQ(view.cropRect(), (Rect{0, 0, 40, 50}));
}

TEST_F(CropViewTest, TheDragMethodsResizeFromTheLastRectangleWhateverTheState) {
  layOut({300, 400}, {50, 50, 200, 300});
  gesture.begin({150, 200});  // DraggingRect: lastCropRect is the rectangle above
  gesture.moveBy({-10, -20});
  // Called directly, not through the gesture: bottom-right from lastCropRect (50, 50, 200, 300) by
  // (-10, -20) gives right 240 and bottom 330, ignoring the move the DraggingRect state just made.
  view.dragCornerBottomRight(gesture);
  EXPECT_EQ(view.cropRect(), (Rect{50, 50, 190, 280}));
  // Each call rebuilds the whole rectangle from the snapshot: the top goes to 50 - 20 = 30 with
  // height 320, and the width is back to 200.
  view.dragTop(gesture);
  EXPECT_EQ(view.cropRect(), (Rect{50, 30, 200, 320}));
  // Calling the drag methods leaves the state alone.
  EXPECT_EQ(view.state(), State::DraggingRect);
}

TEST_F(CropViewTest, TouchesWithinTheGrabMarginAroundTheViewBelongToIt) {
  view.setBounds({300, 400});
  // With margin 20, x from -20 up to but not including 320, and y from -20 up to but not including
  // 420, are accepted; the probes at -20, -20.5, 319.5, 320 and 420 mark those limits.
  EXPECT_TRUE(view.hitTest({-20, -20}));
  EXPECT_TRUE(view.hitTest({319.5, 419.5}));
  EXPECT_TRUE(view.hitTest({150, 200}));
  EXPECT_FALSE(view.hitTest({-20.5, 0}));
  EXPECT_FALSE(view.hitTest({320, 10}));
  EXPECT_FALSE(view.hitTest({10, 420}));
}

TEST_F(CropViewTest, DrawsTheDarkeningUnderTheFrameGridAndTicksAtTheCropRectangle) {
  int redraws = 0;
  // The handler counts redraw requests; both the layout and the later move must ask for at least
  // one.
  view.setNeedsDisplayHandler([&] { ++redraws; });
  layOut({300, 400}, {30, 40, 90, 120});
  EXPECT_GT(redraws, 0);

  RecordingCanvas canvas;
  view.draw(canvas);
  // Every save the view made on the canvas was restored.
  EXPECT_EQ(canvas.openSaves(), 0u);
  using Kind = RecordingCanvas::Shape::Kind;
  // One darkening fill, one border, four grid lines and twelve ticks, in that order.
  ASSERT_EQ(canvas.shapes.size(), 1u + 1u + 4u + 12u);

  const auto& dim = canvas.shapes[0];
  EXPECT_EQ(dim.kind, Kind::EvenOddFill);
  // Under the even-odd rule the area inside both rectangles stays unfilled, so only the view
  // outside the crop rectangle is darkened, here black at half alpha.
  EXPECT_EQ(dim.rects, (std::vector<Rect>{{0, 0, 300, 400}, {30, 40, 90, 120}}));
  EXPECT_EQ(dim.color, (Color{0, 0, 0, 0.5}));

  const auto& border = canvas.shapes[1];
  EXPECT_EQ(border.kind, Kind::InnerBorder);
  EXPECT_EQ(border.rects, (std::vector<Rect>{{30, 40, 90, 120}}));
  EXPECT_EQ(border.lineWidth, 2);

  // Grid lines at thirds of the rectangle, in view coordinates.
  const Point gridStarts[] = {{30, 80}, {30, 120}, {60, 40}, {90, 40}};
  // Thirds of (30, 40, 90, 120): rows at 40 + 120 / 3 = 80 and 120, columns at 30 + 90 / 3 = 60
  // and 90, each spanning the rectangle from 30 to 120 or from 40 to 160.
  const Point gridEnds[] = {{120, 80}, {120, 120}, {60, 160}, {90, 160}};
  for (int i = 0; i < 4; ++i) {
    const auto& line = canvas.shapes[2 + i];
    EXPECT_EQ(line.kind, Kind::Line);
    EXPECT_EQ(line.start, gridStarts[i]);
    EXPECT_EQ(line.end, gridEnds[i]);
    EXPECT_EQ(line.lineWidth, 1);
    EXPECT_EQ(line.color, Color::white());
  }
  // From index 6 on come the ticks, drawn 5 wide.
  for (size_t i = 6; i < canvas.shapes.size(); ++i) {
    EXPECT_EQ(canvas.shapes[i].kind, Kind::Line);
    EXPECT_EQ(canvas.shapes[i].lineWidth, 5);
  }

  // After a move the same drawing follows the rectangle.
  const int before = redraws;
  // (75, 100) is inside and at least 45 from each edge, so this moves the rectangle by (100, 10)
  // to (130, 50, 90, 120).
  gesture.drag({75, 100}, {100, 10});
  EXPECT_GT(redraws, before);
  RecordingCanvas moved;
  view.draw(moved);
  EXPECT_EQ(moved.shapes[1].rects, (std::vector<Rect>{{130, 50, 90, 120}}));
  // The first grid row follows the move: y = 50 + 40 = 90.
  EXPECT_EQ(moved.shapes[2].start, (Point{130, 90}));
}

TEST(CropRectLayerTest, ANinetySquareFrameHasGridLinesAtThirtyAndSixtyAndTwelveTicks) {
  CropRectLayer layer;
  // A frame origin away from zero shows the grid is laid out in the layer's own coordinates, (0,
  // 0, 90, 90).
  layer.setFrame({5, 7, 90, 90});
  const auto& grid = layer.gridLayer();
  EXPECT_EQ(grid.frame(), (Rect{0, 0, 90, 90}));
  ASSERT_EQ(grid.horizontalLines().size(), 2u);
  ASSERT_EQ(grid.verticalLines().size(), 2u);
  EXPECT_EQ(grid.horizontalLines()[0].start, (Point{0, 30}));
  EXPECT_EQ(grid.horizontalLines()[0].end, (Point{90, 30}));
  EXPECT_EQ(grid.horizontalLines()[1].start, (Point{0, 60}));
  EXPECT_EQ(grid.verticalLines()[0].start, (Point{30, 0}));
  EXPECT_EQ(grid.verticalLines()[1].end, (Point{60, 90}));

  const auto& ticks = layer.tickLinesRectLayers().tickLines();
  ASSERT_EQ(ticks.size(), 12u);
  // Ticks are inset 5/3 from the edges and 20 long. The corner ticks come first (top-left,
  // top-right, bottom-left, bottom-right), each horizontal then vertical. Then one tick is centred
  // on each side, from 45 - 10 = 35 to 55.
  const double o = 5.0 / 3;
  const std::pair<Point, Point> expected[] = {
      {{o, o}, {o + 20, o}},
      {{o, o}, {o, o + 20}},
      {{90 - o, o}, {70 - o, o}},
      {{90 - o, o}, {90 - o, o + 20}},
      {{o, 90 - o}, {o + 20, 90 - o}},
      {{o, 90 - o}, {o, 70 - o}},
      {{90 - o, 90 - o}, {70 - o, 90 - o}},
      {{90 - o, 90 - o}, {90 - o, 70 - o}},
      {{35, o}, {55, o}},
      {{35, 90 - o}, {55, 90 - o}},
      {{o, 35}, {o, 55}},
      {{90 - o, 35}, {90 - o, 55}},
  };
  for (size_t i = 0; i < ticks.size(); ++i) {
    SCOPED_TRACE(i + 1);
    // EXPECT_DOUBLE_EQ allows a few units in the last place, since 5/3 has no exact double.
    EXPECT_DOUBLE_EQ(ticks[i].start.x, expected[i].first.x);
    EXPECT_DOUBLE_EQ(ticks[i].start.y, expected[i].first.y);
    EXPECT_DOUBLE_EQ(ticks[i].end.x, expected[i].second.x);
    EXPECT_DOUBLE_EQ(ticks[i].end.y, expected[i].second.y);
  }

  layer.setFrame({0, 0, 60, 150});
  // 150 / 3 = 50.
  EXPECT_EQ(layer.gridLayer().horizontalLines()[0].start, (Point{0, 50})) << "a new size rebuilds the lines";
  // The last tick is centred on the right side: 150 / 2 - 10 = 65.
  EXPECT_DOUBLE_EQ(layer.tickLinesRectLayers().tickLines()[11].start.y, 65);
}

TEST(CropViewLifetimeTest, TheViewStopsListeningWhenDestroyed) {
  ScriptedDragGesture gesture;
  // On the heap so the view can be destroyed while the gesture lives on.
  auto view = std::make_unique<CropView>(gesture);
  EXPECT_TRUE(gesture.hasAction());
  view.reset();
  EXPECT_FALSE(gesture.hasAction());
  // With no action left, the gesture has no view to deliver this drag to.
  gesture.drag({1, 1}, {5, 5});  // must not reach the destroyed view
}

}  // namespace
}  // namespace tw
