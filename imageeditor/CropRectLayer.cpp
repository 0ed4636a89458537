#include "imageeditor/CropRectLayer.h"

namespace tw {

void CropRectLayer::setFrame(Rect frame) {
  const bool resized = frame.size() != frame_.size();
  frame_ = frame;
  // Moving the frame leaves the sublayers' geometry as it is; only a new size rebuilds lines.
  if (resized || gridLayer_.horizontalLines().empty()) {
    gridLayer_.setFrame(bounds());
    tickLinesRectLayers_.setFrame(bounds());
  }
}

void CropRectLayer::draw(Canvas& canvas) const {
  canvas.save();
  canvas.translate(frame_.origin());
  canvas.strokeInnerBorder(bounds(), lineWidth_, Color::white());
  gridLayer_.draw(canvas);
  tickLinesRectLayers_.draw(canvas);
  canvas.restore();
}

}  // namespace tw
