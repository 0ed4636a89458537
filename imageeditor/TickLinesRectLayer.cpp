/*
 * Lays out the crop frame's twelve grab marks in setFrame, in the frame's own coordinates, and
 * draws them shifted by the frame's origin. tickLines_ keeps the order the header lists.
 */
#include "imageeditor/TickLinesRectLayer.h"

namespace tw {

void TickLinesRectLayer::setFrame(Rect frame) {
  frame_ = frame;
  const double w = frame.width;
  const double h = frame.height;
  const double len = lineLenght_;
  // Inset so the thick stroke overlaps the frame's border instead of hanging outside it.
  const double o = lineWidth_ / 3;
  // Every mark uses the same white colour and the layer's own line width.
  const auto line = [this](Point start, Point end) {
    return LineLayer{start, end, Color::white(), lineWidth_};
  };
  // For a 200 x 100 frame with the defaults, o is 5/3. The top left L then runs from (1.67, 1.67)
  // to (21.67, 1.67) and down to (1.67, 21.67), and the top middle bar spans x = 90 to 110.
  tickLines_ = {
      line({o, o}, {o + len, o}),
      line({o, o}, {o, o + len}),
      line({w - o, o}, {w - o - len, o}),
      line({w - o, o}, {w - o, o + len}),
      line({o, h - o}, {o + len, h - o}),
      line({o, h - o}, {o, h - o - len}),
      line({w - o, h - o}, {w - o - len, h - o}),
      line({w - o, h - o}, {w - o, h - o - len}),
      line({w / 2 - len / 2, o}, {w / 2 + len / 2, o}),
      line({w / 2 - len / 2, h - o}, {w / 2 + len / 2, h - o}),
      line({o, h / 2 - len / 2}, {o, h / 2 + len / 2}),
      line({w - o, h / 2 - len / 2}, {w - o, h / 2 + len / 2}),
  };
}

void TickLinesRectLayer::draw(Canvas& canvas) const {
  canvas.save();
  canvas.translate(frame_.origin());
  for (const LineLayer& tick : tickLines_) {
    tick.draw(canvas);
  }
  canvas.restore();
}

}  // namespace tw
