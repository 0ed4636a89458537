/*
 * Builds the rule-of-thirds lines in setFrame, in the frame's own coordinates, and draws them
 * shifted by the frame's origin. A resize needs setFrame again, or the lines keep the old size.
 */
#include "imageeditor/GridRectLayer.h"

namespace tw {

void GridRectLayer::setFrame(Rect frame) {
  frame_ = frame;
  const double w = frame.width;
  const double h = frame.height;
  const Color white = Color::white();
  // For a 300 x 150 frame the horizontal lines lie at y = 50 and 100, and the vertical lines at x
  // = 100 and 200.
  horizontalLines_ = {
      {{0, h / 3}, {w, h / 3}, white, lineWidth_},
      {{0, 2 * h / 3}, {w, 2 * h / 3}, white, lineWidth_},
  };
  verticalLines_ = {
      {{w / 3, 0}, {w / 3, h}, white, lineWidth_},
      {{2 * w / 3, 0}, {2 * w / 3, h}, white, lineWidth_},
  };
}

void GridRectLayer::draw(Canvas& canvas) const {
  canvas.save();
  canvas.translate(frame_.origin());
  for (const LineLayer& line : horizontalLines_) {
    line.draw(canvas);
  }
  for (const LineLayer& line : verticalLines_) {
    line.draw(canvas);
  }
  canvas.restore();
}

}  // namespace tw
