#pragma once

#include <vector>

#include "platform/ui/Rect.h"

namespace tw {

struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  static constexpr Color white() { return {1, 1, 1, 1}; }
  static constexpr Color black() { return {0, 0, 0, 1}; }
  friend bool operator==(const Color&, const Color&) = default;
};

// A surface to draw simple vector shapes on, in the order they are called: later shapes cover
// earlier ones. The platform's implementation wraps its own drawing API for the duration of one
// frame. Main thread.
class Canvas {
 public:
  virtual ~Canvas() = default;

  // Coordinate system stack: translate moves the origin of every later shape until the
  // matching restore.
  virtual void save() = 0;
  virtual void restore() = 0;
  virtual void translate(Point offset) = 0;

  // Fills the union of rects with the even-odd rule: a point covered by an even number of them
  // stays unpainted, so a rectangle inside another cuts a hole in it.
  virtual void fillEvenOdd(const std::vector<Rect>& rects, Color color) = 0;

  // Strokes a border of width lineWidth lying wholly inside rect.
  virtual void strokeInnerBorder(Rect rect, double lineWidth, Color color) = 0;

  // Strokes a straight segment centred on the line from start to end, with butt caps.
  virtual void strokeLine(Point start, Point end, double lineWidth, Color color) = 0;
};

}  // namespace tw
