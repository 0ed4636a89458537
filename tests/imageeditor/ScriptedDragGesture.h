#pragma once

#include "platform/ui/DragGesture.h"

namespace tw {

// A drag gesture driven by the test: each call moves it to a phase and runs the listener, as the
// platform's recogniser does for pointer events.
class ScriptedDragGesture final : public DragGesture {
 public:
  Phase phase() const override { return phase_; }
  Point location() const override { return location_; }
  Point translation() const override { return translation_; }
  void setAction(Action action) override { action_ = std::move(action); }
  bool hasAction() const { return static_cast<bool>(action_); }

  void begin(Point at) {
    start_ = at;
    location_ = at;
    translation_ = {};
    fire(Phase::Began);
  }
  void moveBy(Point total) {
    translation_ = total;
    location_ = {start_.x + total.x, start_.y + total.y};
    fire(Phase::Changed);
  }
  void end() { fire(Phase::Ended); }
  void cancel() { fire(Phase::Cancelled); }

  // A whole drag from at, moved by total.
  void drag(Point at, Point total) {
    begin(at);
    moveBy(total);
    end();
  }

 private:
  void fire(Phase phase) {
    phase_ = phase;
    if (action_) {
      action_(*this);
    }
  }

  Phase phase_ = Phase::Possible;
  Point start_;
  Point location_;
  Point translation_;
  Action action_;
};

}  // namespace tw
