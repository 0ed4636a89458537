#pragma once

#include <vector>

#include "platform/ui/Canvas.h"

namespace tw {

// A shape filled with the even-odd rule: the crop view darkens its bounds minus the crop
// rectangle with it.
class DimmingLayer {
 public:
  void setFrame(Rect frame) { frame_ = frame; }
  const Rect& frame() const { return frame_; }

  // Rectangles in the layer's own coordinates, filled together with the even-odd rule.
  void setPath(std::vector<Rect> path) { path_ = std::move(path); }
  const std::vector<Rect>& path() const { return path_; }

  Color fillColor() const { return {0, 0, 0, opacity_}; }
  double opacity() const { return opacity_; }

  // In the coordinates of the layer's parent.
  void draw(Canvas& canvas) const {
    canvas.save();
    canvas.translate(frame_.origin());
    canvas.fillEvenOdd(path_, fillColor());
    canvas.restore();
  }

 private:
  Rect frame_;
  double opacity_ = 0.5;
  std::vector<Rect> path_;
};

}  // namespace tw
