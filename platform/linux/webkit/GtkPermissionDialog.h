#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace tw {

// Asks the user a yes-or-no question of the app's ("My App wants to show notifications"): a small
// modal window over the app's window with the buttons "Allow" (widget name "allow") and
// "Don't Allow" ("deny"). Main thread.
class GtkPermissionDialog {
 public:
  // answered gets true or false for the buttons, nothing when the user closes the dialog without
  // answering; it runs once, after which the dialog is gone from the screen.
  GtkPermissionDialog(GtkWindow* parent, const std::string& title, const std::string& question,
                      std::function<void(std::optional<bool> allowed)> answered);
  // A dialog still up goes without an answer.
  ~GtkPermissionDialog();
  GtkPermissionDialog(const GtkPermissionDialog&) = delete;
  GtkPermissionDialog& operator=(const GtkPermissionDialog&) = delete;

  GtkWindow* window() const { return window_; }

 private:
  void finish(std::optional<bool> allowed);

  GtkWindow* window_;
  std::function<void(std::optional<bool>)> answered_;
};

}  // namespace tw
