#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/container/ViewController.h"

namespace tw {

// The launch view on GTK: the app's launch image over the web view, in a GtkOverlay. Created
// transparent; the view controller makes it opaque and the page hides it. Main thread.
class GtkLaunchView final : public LaunchView {
 public:
  // image: the app's launch image, or nothing for a plain background.
  explicit GtkLaunchView(const std::optional<std::filesystem::path>& image);
  ~GtkLaunchView() override;
  GtkLaunchView(const GtkLaunchView&) = delete;
  GtkLaunchView& operator=(const GtkLaunchView&) = delete;

  GtkWidget* widget() const { return widget_; }

  // Called whenever the view is asked to hide, also when it is hidden already: a page that says it
  // is ready after a time-out took the view away is ready all the same.
  void setHiddenHandler(std::function<void()> handler) { hiddenHandler_ = std::move(handler); }
  // Called when the view covers the page for a new start.
  void setNewStartHandler(std::function<void()> handler) { newStartHandler_ = std::move(handler); }

  void setAlpha(double alpha) override;
  double alpha() const override;
  void setHidden(bool hidden) override;
  bool isHidden() const override;
  void coverForNewStart() override;

 private:
  GtkWidget* widget_;
  std::function<void()> hiddenHandler_;
  std::function<void()> newStartHandler_;
};

}  // namespace tw
