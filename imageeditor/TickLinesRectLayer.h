#pragma once

#include <vector>

#include "imageeditor/LineLayer.h"

namespace tw {

// The thick marks of the crop frame: an L at each corner and a short bar at each edge's middle,
// showing where the frame can be grabbed.
class TickLinesRectLayer {
 public:
  // Replaces the lines with ones for the new size.
  void setFrame(Rect frame);
  const Rect& frame() const { return frame_; }

  double lineWidth() const { return lineWidth_; }
  double lineLenght() const { return lineLenght_; }
  // Corners top left, top right, bottom left, bottom right (two lines each), then the middles of
  // the top, bottom, left and right edges.
  const std::vector<LineLayer>& tickLines() const { return tickLines_; }

  // In the coordinates of the layer's parent.
  void draw(Canvas& canvas) const;

 private:
  Rect frame_;
  double lineWidth_ = 5;
  double lineLenght_ = 20;
  std::vector<LineLayer> tickLines_;
};

}  // namespace tw
