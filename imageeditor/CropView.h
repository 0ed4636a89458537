#pragma once

#include <functional>

#include "imageeditor/CropRectLayer.h"
#include "imageeditor/DimmingLayer.h"
#include "platform/ui/DragGesture.h"

namespace tw {

// The crop rectangle lying over the photo in the editor: a white frame with a thirds grid and
// tick marks, the photo darkened outside it, moved or resized with one-finger drags. The
// rectangle is in the view's own coordinates; the screen reads it on done. Main thread.
//
// The platform view that shows it passes its size (setBounds), asks hitTest for pointer
// routing, redraws through draw() when the needs-display handler fires, and feeds the screen's
// drag gesture, which the crop view listens to from creation on.
class CropView {
 public:
  enum class State {
    DraggingTop,
    DraggingBottom,
    DraggingLeft,
    DraggingRight,
    DraggingTopLeft,
    DraggingTopRight,
    DraggingBottomLeft,
    DraggingBottomRight,
    DraggingRect,
    notDragging,
  };

  // The smallest crop rectangle, unless the view itself is smaller.
  static constexpr double kMinimumCropWidth = 63;
  static constexpr double kMinimumCropHeight = 70;

  // gesture must outlive the view; the view removes its action when destroyed.
  explicit CropView(DragGesture& gesture);
  ~CropView();
  CropView(const CropView&) = delete;
  CropView& operator=(const CropView&) = delete;

  // A new size resets the crop rectangle to the whole view.
  void setBounds(Size size);
  Rect bounds() const { return {0, 0, size_.width, size_.height}; }

  // Whether a touch at p belongs to the view: its bounds grown by the grab margin on every side,
  // so the frame can be grabbed from just outside.
  bool hitTest(Point p) const;

  // Runs on every phase of the gesture.
  void drag(const DragGesture& gesture);

  // What a change of the drag does in each state, whatever the current state is.
  void dragTop(const DragGesture& gesture) { resizeFromLastRect(State::DraggingTop, gesture.translation()); }
  void dragBottom(const DragGesture& gesture) {
    resizeFromLastRect(State::DraggingBottom, gesture.translation());
  }
  void dragLeft(const DragGesture& gesture) {
    resizeFromLastRect(State::DraggingLeft, gesture.translation());
  }
  void dragRight(const DragGesture& gesture) {
    resizeFromLastRect(State::DraggingRight, gesture.translation());
  }
  void dragCornerTopLeft(const DragGesture& gesture) {
    resizeFromLastRect(State::DraggingTopLeft, gesture.translation());
  }
  void dragCornerTopRight(const DragGesture& gesture) {
    resizeFromLastRect(State::DraggingTopRight, gesture.translation());
  }
  void dragCornerBottomLeft(const DragGesture& gesture) {
    resizeFromLastRect(State::DraggingBottomLeft, gesture.translation());
  }
  void dragCornerBottomRight(const DragGesture& gesture) {
    resizeFromLastRect(State::DraggingBottomRight, gesture.translation());
  }
  void dragRect(const DragGesture& gesture);

  const Rect& cropRect() const { return cropRect_; }
  const Rect& lastCropRect() const { return lastCropRect_; }
  State state() const { return state_; }
  double minimumEdgesOffset() const { return minimumEdgesOffset_; }

  const CropRectLayer& rectLayer() const { return rectLayer_; }
  const DimmingLayer& rectOverLayer() const { return rectOverLayer_; }

  // Darkening first, then the frame with its grid and ticks on top.
  void draw(Canvas& canvas) const;

  // Called whenever the drawing changed; the platform view schedules a redraw.
  void setNeedsDisplayHandler(std::function<void()> handler) { needsDisplay_ = std::move(handler); }

 private:
  State grabbedState(Point p) const;
  void resizeFromLastRect(State edges, Point translation);
  Rect sizeClamped(Rect rect) const;
  Rect positionClamped(Rect rect) const;
  void setCropRect(Rect rect);

  DragGesture& gesture_;
  double minimumEdgesOffset_ = 20;
  CropRectLayer rectLayer_;
  DimmingLayer rectOverLayer_;
  State state_ = State::notDragging;
  Rect lastCropRect_;
  Rect cropRect_;
  Size size_;
  std::function<void()> needsDisplay_;
};

}  // namespace tw
