/*
 * A Canvas for tests that tracks save, restore and translate as one running origin and appends
 * each draw call to shapes, with its points and rectangles already shifted by that origin, so
 * tests can compare shapes with expected view positions.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/ui/Canvas.h"

namespace tw {

// Records what is drawn, in view coordinates (translations applied), in drawing order.
class RecordingCanvas final : public Canvas {
 public:
  struct Shape {
    enum class Kind { EvenOddFill, InnerBorder, Line } kind;
    std::vector<Rect> rects;  // the fill's rectangles, or the border's one
    Point start;
    Point end;
    double lineWidth = 0;
    Color color;
  };

  void save() override { stack_.push_back(origin_); }
  void restore() override {
    origin_ = stack_.back();
    stack_.pop_back();
  }
  // Offsets accumulate: translate (3,0) then (0,4) gives origin (3,4) until a restore.
  void translate(Point offset) override { origin_ = {origin_.x + offset.x, origin_.y + offset.y}; }

  void fillEvenOdd(const std::vector<Rect>& rects, Color color) override {
    // Fields a fill does not use stay empty or zero, so expected shapes must use the same
    // defaults.
    Shape s{Shape::Kind::EvenOddFill, {}, {}, {}, 0, color};
    for (const Rect& r : rects) {
      s.rects.push_back(moved(r));
    }
    shapes.push_back(s);
  }
  void strokeInnerBorder(Rect rect, double lineWidth, Color color) override {
    shapes.push_back({Shape::Kind::InnerBorder, {moved(rect)}, {}, {}, lineWidth, color});
  }
  void strokeLine(Point start, Point end, double lineWidth, Color color) override {
    shapes.push_back({Shape::Kind::Line, {}, moved(start), moved(end), lineWidth, color});
  }

  // A nonzero count after drawing means some save had no matching restore.
  size_t openSaves() const { return stack_.size(); }

  std::vector<Shape> shapes;

 private:
  Point moved(Point p) const { return {p.x + origin_.x, p.y + origin_.y}; }
  // Only the position moves; width and height are kept. For example, origin (10,5) turns {1,2,3,4}
  // into {11,7,3,4}.
  Rect moved(Rect r) const { return {r.x + origin_.x, r.y + origin_.y, r.width, r.height}; }

  Point origin_;
  std::vector<Point> stack_;
};

}  // namespace tw
