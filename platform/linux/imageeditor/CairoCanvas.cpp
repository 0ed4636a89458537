/*
 * Carries out the canvas calls on a cairo context it borrows. Each drawing call starts a new path
 * inside its own save and restore, so its colour, fill rule, line width and cap never leak into
 * later drawing. Save, restore and translate, by contrast, change the context's state on purpose
 * for the caller.
 */
#include "platform/linux/imageeditor/CairoCanvas.h"

namespace tw {

namespace {

void setColor(cairo_t* cr, Color c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

}  // namespace

void CairoCanvas::save() { cairo_save(cr_); }

void CairoCanvas::restore() { cairo_restore(cr_); }

void CairoCanvas::translate(Point offset) { cairo_translate(cr_, offset.x, offset.y); }

void CairoCanvas::fillEvenOdd(const std::vector<Rect>& rects, Color color) {
  cairo_save(cr_);
  cairo_new_path(cr_);
  for (const Rect& r : rects) {
    cairo_rectangle(cr_, r.x, r.y, r.width, r.height);
  }
  // Even-odd makes overlapping areas cancel: a rectangle inside another leaves a hole.
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
  setColor(cr_, color);
  cairo_fill(cr_);
  cairo_restore(cr_);
}

void CairoCanvas::strokeInnerBorder(Rect rect, double lineWidth, Color color) {
  cairo_save(cr_);
  cairo_new_path(cr_);
  // A stroke is centred on its path: half a line in keeps the whole border inside rect.
  const double half = lineWidth / 2;
  // For rect 0,0 100x50 and width 4 the path is 2,2 96x46, and the stroke covers exactly 0..100 by
  // 0..50.
  cairo_rectangle(cr_, rect.x + half, rect.y + half, rect.width - lineWidth, rect.height - lineWidth);
  cairo_set_line_width(cr_, lineWidth);
  setColor(cr_, color);
  cairo_stroke(cr_);
  cairo_restore(cr_);
}

void CairoCanvas::strokeLine(Point start, Point end, double lineWidth, Color color) {
  cairo_save(cr_);
  cairo_new_path(cr_);
  cairo_move_to(cr_, start.x, start.y);
  cairo_line_to(cr_, end.x, end.y);
  cairo_set_line_width(cr_, lineWidth);
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
  setColor(cr_, color);
  cairo_stroke(cr_);
  cairo_restore(cr_);
}

}  // namespace tw
