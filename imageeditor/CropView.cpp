#include "imageeditor/CropView.h"

#include <algorithm>

namespace tw {

namespace {

// How far each edge of the rectangle moves inwards for a drag translation t.
struct Insets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
};

Insets insetsFor(CropView::State state, Point t) {
  using State = CropView::State;
  switch (state) {
    case State::DraggingTop:
      return {t.y, 0, 0, 0};
    case State::DraggingBottom:
      return {0, 0, -t.y, 0};
    case State::DraggingLeft:
      return {0, t.x, 0, 0};
    case State::DraggingRight:
      return {0, 0, 0, -t.x};
    case State::DraggingTopLeft:
      return {t.y, t.x, 0, 0};
    case State::DraggingTopRight:
      return {t.y, 0, 0, -t.x};
    case State::DraggingBottomLeft:
      return {0, t.x, -t.y, 0};
    case State::DraggingBottomRight:
      return {0, 0, -t.y, -t.x};
    case State::DraggingRect:
    case State::notDragging:
      break;
  }
  return {};
}

}  // namespace

CropView::CropView(DragGesture& gesture) : gesture_(gesture) {
  rectOverLayer_.setPath({bounds(), cropRect_});
  rectLayer_.setFrame(cropRect_);
  gesture_.setAction([this](const DragGesture& g) { drag(g); });
}

CropView::~CropView() { gesture_.setAction({}); }

void CropView::setBounds(Size size) {
  if (size == size_) {
    return;  // layout passes that keep the size keep the user's rectangle
  }
  size_ = size;
  setCropRect(bounds());
}

bool CropView::hitTest(Point p) const {
  return bounds().outset(minimumEdgesOffset_, minimumEdgesOffset_).contains(p);
}

void CropView::drag(const DragGesture& gesture) {
  switch (gesture.phase()) {
    case DragGesture::Phase::Ended:
    // A drag the platform took away ends like one the user finished: otherwise the next drag
    // would begin in the old state and move the rectangle from where the lost drag began.
    case DragGesture::Phase::Cancelled:
      state_ = State::notDragging;
      return;
    case DragGesture::Phase::Began:
      if (state_ != State::notDragging) {
        return;
      }
      state_ = grabbedState(gesture.location());
      if (state_ != State::notDragging) {
        lastCropRect_ = cropRect_;
      }
      return;
    case DragGesture::Phase::Changed:
      if (state_ == State::DraggingRect) {
        dragRect(gesture);
      } else if (state_ != State::notDragging) {
        resizeFromLastRect(state_, gesture.translation());
      }
      return;
    case DragGesture::Phase::Possible:
      return;
  }
}

void CropView::dragRect(const DragGesture& gesture) {
  const Point t = gesture.translation();
  Rect moved = lastCropRect_;
  moved.x += t.x;
  moved.y += t.y;
  setCropRect(positionClamped(moved));
}

CropView::State CropView::grabbedState(Point p) const {
  const double m = minimumEdgesOffset_;
  const auto [x, y, w, h] = cropRect_;
  // Corners before edges, edges before the inside: where areas overlap, the smaller grip wins.
  const std::pair<Rect, State> areas[] = {
      {{x - m, y - m, 2 * m, 2 * m}, State::DraggingTopLeft},
      {{x + w - m, y - m, 2 * m, 2 * m}, State::DraggingTopRight},
      {{x - m, y + h - m, 2 * m, 2 * m}, State::DraggingBottomLeft},
      {{x + w - m, y + h - m, 2 * m, 2 * m}, State::DraggingBottomRight},
      {{x, y - m, w, 2 * m}, State::DraggingTop},
      {{x, y + h - m, w, 2 * m}, State::DraggingBottom},
      {{x - m, y, 2 * m, h}, State::DraggingLeft},
      {{x + w - m, y, 2 * m, h}, State::DraggingRight},
      {cropRect_, State::DraggingRect},
  };
  for (const auto& [area, state] : areas) {
    if (area.contains(p)) {
      return state;
    }
  }
  return State::notDragging;
}

void CropView::resizeFromLastRect(State edges, Point translation) {
  const Insets in = insetsFor(edges, translation);
  const Rect& last = lastCropRect_;
  // An edge dragged past the view's border stops there; the opposite edge stays where it is
  // rather than sliding by the overshoot.
  const double left = std::max(0.0, last.x + in.left);
  const double top = std::max(0.0, last.y + in.top);
  const double right = std::min(size_.width, last.maxX() - in.right);
  const double bottom = std::min(size_.height, last.maxY() - in.bottom);
  setCropRect(sizeClamped({left, top, right - left, bottom - top}));
}

Rect CropView::sizeClamped(Rect r) const {
  const double W = size_.width;
  const double H = size_.height;
  // A photo shown smaller than the minimum gets a rectangle no larger than itself.
  const double minW = std::min(kMinimumCropWidth, W);
  const double minH = std::min(kMinimumCropHeight, H);
  Rect out;
  out.x = std::max(0.0, std::min(W - minW, r.x));
  out.y = std::max(0.0, std::min(H - minH, r.y));
  out.width = std::max(minW, std::min(W - out.x, r.width));
  out.height = std::max(minH, std::min(H - out.y, r.height));
  return out;
}

Rect CropView::positionClamped(Rect r) const {
  r.x = std::max(0.0, std::min(size_.width - r.width, r.x));
  r.y = std::max(0.0, std::min(size_.height - r.height, r.y));
  return r;
}

void CropView::setCropRect(Rect rect) {
  cropRect_ = rect;
  rectLayer_.setFrame(rect);
  rectOverLayer_.setFrame(bounds());
  rectOverLayer_.setPath({bounds(), rect});
  if (needsDisplay_) {
    needsDisplay_();
  }
}

void CropView::draw(Canvas& canvas) const {
  rectOverLayer_.draw(canvas);
  rectLayer_.draw(canvas);
}

}  // namespace tw
