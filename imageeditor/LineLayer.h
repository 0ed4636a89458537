#pragma once

#include "platform/ui/Canvas.h"

namespace tw {

// One stroked straight segment, with no fill and full opacity.
struct LineLayer {
  Point start;
  Point end;
  Color color = Color::white();
  double lineWidth = 1;

  void draw(Canvas& canvas) const { canvas.strokeLine(start, end, lineWidth, color); }
  friend bool operator==(const LineLayer&, const LineLayer&) = default;
};

}  // namespace tw
