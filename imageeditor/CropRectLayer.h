#pragma once

#include "imageeditor/GridRectLayer.h"
#include "imageeditor/TickLinesRectLayer.h"

namespace tw {

// The crop rectangle's frame: a white border along its bounds, with the grid and then the tick
// marks drawn over it.
class CropRectLayer {
 public:
  // Gives the grid and the tick marks the new bounds as their frames, rebuilding their lines.
  void setFrame(Rect frame);
  const Rect& frame() const { return frame_; }
  Rect bounds() const { return {0, 0, frame_.width, frame_.height}; }

  double lineWidth() const { return lineWidth_; }
  const GridRectLayer& gridLayer() const { return gridLayer_; }
  const TickLinesRectLayer& tickLinesRectLayers() const { return tickLinesRectLayers_; }

  // In the coordinates of the layer's parent.
  void draw(Canvas& canvas) const;

 private:
  Rect frame_;
  double lineWidth_ = 2;
  GridRectLayer gridLayer_;
  TickLinesRectLayer tickLinesRectLayers_;
};

}  // namespace tw
