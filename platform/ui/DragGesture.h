#pragma once

#include <functional>

#include "platform/ui/Rect.h"

namespace tw {

// A one-finger (or one-button) drag recognised by the platform on some view. Main thread.
class DragGesture {
 public:
  enum class Phase {
    Possible,   // no drag yet
    Began,      // the drag started; location() is where
    Changed,    // the pointer moved; translation() is the total since Began
    Ended,      // the drag ended normally
    Cancelled,  // the platform took the drag away (grab lost, window hidden, ...)
  };

  using Action = std::function<void(const DragGesture&)>;

  virtual ~DragGesture() = default;

  virtual Phase phase() const = 0;
  // The pointer's current position, in the coordinates of the view that listens to the gesture.
  virtual Point location() const = 0;
  // The total movement since the drag began.
  virtual Point translation() const = 0;

  // The one action run on every phase change; setting it again replaces it, an empty function
  // removes it.
  virtual void setAction(Action action) = 0;
};

}  // namespace tw
