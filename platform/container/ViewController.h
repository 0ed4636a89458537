#pragma once

namespace tw {

// The full-size view over the web view that shows the app's launch image while the web
// application starts. Main thread.
class LaunchView {
 public:
  virtual ~LaunchView() = default;
  virtual void setAlpha(double alpha) = 0;
  virtual double alpha() const = 0;
  virtual void setHidden(bool hidden) = 0;
  virtual bool isHidden() const = 0;
  // Covers the page again for a new start (a new version's first page): the page uncovers it,
  // or the shell at that page's load event, as at the app's own start.
  virtual void coverForNewStart() {
    setAlpha(1.0);
    setHidden(false);
  }
};

// What the container does for the view controller it shows.
class ViewControllerHost {
 public:
  virtual ~ViewControllerHost() = default;
  // Reads the shell preferences, creates the transparent launch view, the web view through the
  // configured engine and the start-up plug-ins in configuration order, and starts loading the
  // start page.
  virtual void loadView() = 0;
  virtual LaunchView* launchView() = 0;
};

// The container's view controller. The container calls viewDidLoad once when it shows the
// controller; overrides call the base first. Main thread.
class ViewController {
 public:
  virtual ~ViewController() = default;

  virtual void viewDidLoad() {
    if (host_) {
      host_->loadView();
    }
  }
  virtual void viewWillAppear() {}

  // Null before the view has loaded.
  LaunchView* launchView() const { return host_ ? host_->launchView() : nullptr; }

  // Set by the container before it loads the view.
  void setHost(ViewControllerHost* host) { host_ = host; }

 private:
  ViewControllerHost* host_ = nullptr;
};

}  // namespace tw
