#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "platform/ui/DragGesture.h"

namespace tw {

// The portable drag gesture over a GtkGestureDrag (primary button or one finger) attached to a
// widget. Positions are reported in the coordinates of the listening view, whose origin inside
// the widget the owner supplies. Main thread.
class GtkDragGesture final : public DragGesture {
 public:
  // Attaches a new GtkGestureDrag to widget; the widget owns the controller.
  GtkDragGesture(GtkWidget* widget, std::function<Point()> listenerOrigin);
  ~GtkDragGesture() override;
  GtkDragGesture(const GtkDragGesture&) = delete;
  GtkDragGesture& operator=(const GtkDragGesture&) = delete;

  Phase phase() const override { return phase_; }
  Point location() const override;
  Point translation() const override { return translation_; }
  void setAction(Action action) override { action_ = std::move(action); }

  // What the GtkGestureDrag signals deliver: positions in the widget's coordinates.
  void deliver(Phase phase, Point start, Point offset);

 private:
  GtkGesture* gesture_ = nullptr;
  std::function<Point()> listenerOrigin_;
  Phase phase_ = Phase::Possible;
  Point start_;
  Point translation_;
  Action action_;
};

}  // namespace tw
