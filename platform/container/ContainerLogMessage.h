#pragma once

#include <functional>
#include <string>

namespace tw {

// What the container hands to the app's log: the page's console and the container's own warnings
// about the app (a launch view hidden by its time-out, console messages dropped).
struct ContainerLogMessage {
  enum class Level { Debug, Info, Warning, Error };

  Level level = Level::Info;
  std::string module;  // "WebConsole", "LaunchScreen"
  std::string text;
};

// Called on the main thread.
using ContainerLogHandler = std::function<void(const ContainerLogMessage& message)>;

}  // namespace tw
