#pragma once

#include <memory>

#include "platform/container/ContainerLogMessage.h"
#include "platform/container/ViewController.h"

namespace tw {

class Application;

// The application delegate: told when the platform has started the app. Main thread.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  // Returns the launch's answer (false ends the app).
  virtual bool didFinishLaunching(Application& application) = 0;
};

// The running app as the container sees it. Main thread.
class Application {
 public:
  virtual ~Application() = default;

  // The controller the container shows; set before finishLaunching().
  virtual void setViewController(std::unique_ptr<ViewController> viewController) = 0;
  virtual ViewController* viewController() const = 0;

  // The container's own launch handling: a window covering the screen with the view controller as
  // its root, loaded and shown. Returns true when the window is up.
  virtual bool finishLaunching() = 0;

  // Where the container's messages for the app's log go (the page's console among them); set
  // before finishLaunching(). Without a handler they go to the device log.
  virtual void setLogHandler(ContainerLogHandler handler) = 0;
};

}  // namespace tw
