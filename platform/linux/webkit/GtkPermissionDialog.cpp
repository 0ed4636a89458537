/*
 * Builds a small modal window with a wrapped question and Deny and Allow buttons, then presents it
 * right away. Both buttons and the window's close request route into finish. finish hides the
 * window and calls answered once, passing true, false or nothing. The object keeps its own
 * reference to the window, and only the destructor destroys it.
 */
#include "platform/linux/webkit/GtkPermissionDialog.h"

#include <utility>

namespace tw {

GtkPermissionDialog::GtkPermissionDialog(GtkWindow* parent, const std::string& title, const std::string& question,
                                         std::function<void(std::optional<bool> allowed)> answered)
    : window_(GTK_WINDOW(g_object_ref_sink(gtk_window_new()))), answered_(std::move(answered)) {
  gtk_window_set_title(window_, title.c_str());
  gtk_window_set_modal(window_, TRUE);
  gtk_window_set_resizable(window_, FALSE);
  if (parent) gtk_window_set_transient_for(window_, parent);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  gtk_widget_set_margin_top(box, 18);
  gtk_widget_set_margin_bottom(box, 18);
  gtk_widget_set_margin_start(box, 18);
  gtk_widget_set_margin_end(box, 18);
  GtkWidget* label = gtk_label_new(question.c_str());
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 40);
  gtk_box_append(GTK_BOX(box), label);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  GtkWidget* deny = gtk_button_new_with_mnemonic("_Don't Allow");
  gtk_widget_set_name(deny, "deny");
  GtkWidget* allow = gtk_button_new_with_mnemonic("_Allow");
  gtk_widget_set_name(allow, "allow");
  gtk_widget_add_css_class(allow, "suggested-action");
  gtk_box_append(GTK_BOX(buttons), deny);
  gtk_box_append(GTK_BOX(buttons), allow);
  gtk_box_append(GTK_BOX(box), buttons);
  gtk_window_set_child(window_, box);

  g_signal_connect(deny, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     static_cast<GtkPermissionDialog*>(self)->finish(false);
                   }),
                   this);
  g_signal_connect(allow, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     static_cast<GtkPermissionDialog*>(self)->finish(true);
                   }),
                   this);
  // Returning TRUE stops GTK's default close; finish only hides the window, so it is never
  // destroyed behind this object's back.
  g_signal_connect(window_, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer self) -> gboolean {
                     static_cast<GtkPermissionDialog*>(self)->finish(std::nullopt);
                     return TRUE;
                   }),
                   this);
  // Pressing Enter picks Don't Allow, so a stray keypress never grants permission.
  gtk_window_set_default_widget(window_, deny);
  gtk_window_present(window_);
}

GtkPermissionDialog::~GtkPermissionDialog() {
  // Cuts the window's handlers off before destroying it, so no callback reaches an object that is
  // being deleted.
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_window_destroy(window_);
  g_object_unref(window_);
}

void GtkPermissionDialog::finish(std::optional<bool> allowed) {
  // A second click or close after the first answer does nothing, because answered_ is already
  // empty.
  if (!answered_) return;
  gtk_widget_set_visible(GTK_WIDGET(window_), FALSE);
  // exchange empties answered_ before the call, and the callback runs from the temporary. A
  // reentrant finish therefore returns early, and the callback may even delete this dialog.
  std::exchange(answered_, nullptr)(allowed);
}

}  // namespace tw
