#pragma once

#include <cairo.h>

#include "platform/ui/Canvas.h"

namespace tw {

// The portable canvas over a cairo context (a GTK drawing area's, or an image surface's in tests).
// Does not own the context.
class CairoCanvas final : public Canvas {
 public:
  explicit CairoCanvas(cairo_t* cr) : cr_(cr) {}

  void save() override;
  void restore() override;
  void translate(Point offset) override;
  void fillEvenOdd(const std::vector<Rect>& rects, Color color) override;
  void strokeInnerBorder(Rect rect, double lineWidth, Color color) override;
  void strokeLine(Point start, Point end, double lineWidth, Color color) override;

 private:
  cairo_t* cr_;
};

}  // namespace tw
