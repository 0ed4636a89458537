/*
 * Turns GtkGestureDrag signals into the portable drag gesture. Each callback reduces its signal to
 * a phase, the start point and the offset from it. deliver stores these and calls the action.
 * location rebuilds the current point from them and subtracts the listener's origin, which it asks
 * of the owner at each call.
 */
#include "platform/linux/imageeditor/GtkDragGesture.h"

namespace tw {

namespace {

Point startOf(GtkGestureDrag* drag) {
  double x = 0;
  double y = 0;
  gtk_gesture_drag_get_start_point(drag, &x, &y);
  return {x, y};
}

void onBegin(GtkGestureDrag* drag, double x, double y, gpointer self) {
  // Begin carries the start point itself and no offset yet.
  static_cast<GtkDragGesture*>(self)->deliver(DragGesture::Phase::Began, {x, y}, {});
  (void)drag;
}

void onUpdate(GtkGestureDrag* drag, double dx, double dy, gpointer self) {
  // Update and end carry only the offset, so the start is asked of the gesture.
  static_cast<GtkDragGesture*>(self)->deliver(DragGesture::Phase::Changed, startOf(drag), {dx, dy});
}

void onEnd(GtkGestureDrag* drag, double dx, double dy, gpointer self) {
  static_cast<GtkDragGesture*>(self)->deliver(DragGesture::Phase::Ended, startOf(drag), {dx, dy});
}

void onCancel(GtkGesture* gesture, GdkEventSequence* /*sequence*/, gpointer self) {
  // A cancel reports zero translation.
  static_cast<GtkDragGesture*>(self)->deliver(DragGesture::Phase::Cancelled,
                                              startOf(GTK_GESTURE_DRAG(gesture)), {});
}

}  // namespace

GtkDragGesture::GtkDragGesture(GtkWidget* widget, std::function<Point()> listenerOrigin)
    : gesture_(gtk_gesture_drag_new()), listenerOrigin_(std::move(listenerOrigin)) {
  // One finger or the primary button only: pinches and two-finger turns change nothing.
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(gesture_), GDK_BUTTON_PRIMARY);
  g_signal_connect(gesture_, "drag-begin", G_CALLBACK(onBegin), this);
  g_signal_connect(gesture_, "drag-update", G_CALLBACK(onUpdate), this);
  g_signal_connect(gesture_, "drag-end", G_CALLBACK(onEnd), this);
  g_signal_connect(gesture_, "cancel", G_CALLBACK(onCancel), this);
  g_object_ref(gesture_);  // kept until this object goes, whatever happens to the widget
  gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(gesture_));
}

GtkDragGesture::~GtkDragGesture() {
  // Disconnecting first means a signal fired while the widget still holds the gesture reaches no
  // dead object.
  g_signal_handlers_disconnect_by_data(gesture_, this);
  g_object_unref(gesture_);
}

Point GtkDragGesture::location() const {
  const Point origin = listenerOrigin_ ? listenerOrigin_() : Point{};
  // For start (50, 40), translation (10, -5) and origin (20, 20) the location is (40, 15).
  return {start_.x + translation_.x - origin.x, start_.y + translation_.y - origin.y};
}

void GtkDragGesture::deliver(Phase phase, Point start, Point offset) {
  phase_ = phase;
  start_ = start;
  translation_ = offset;
  // State is stored before the action runs, so the action reads the new phase and points.
  if (action_) {
    action_(*this);
  }
}

}  // namespace tw
