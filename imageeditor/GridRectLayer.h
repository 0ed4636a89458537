#pragma once

#include <vector>

#include "imageeditor/LineLayer.h"

namespace tw {

// The rule-of-thirds grid inside the crop frame: two horizontal and two vertical lines.
class GridRectLayer {
 public:
  // Replaces the lines with ones for the new size.
  void setFrame(Rect frame);
  const Rect& frame() const { return frame_; }

  double lineWidth() const { return lineWidth_; }
  const std::vector<LineLayer>& horizontalLines() const { return horizontalLines_; }
  const std::vector<LineLayer>& verticalLines() const { return verticalLines_; }

  // In the coordinates of the layer's parent.
  void draw(Canvas& canvas) const;

 private:
  Rect frame_;
  double lineWidth_ = 1;
  std::vector<LineLayer> horizontalLines_;
  std::vector<LineLayer> verticalLines_;
};

}  // namespace tw
