#pragma once

#include <filesystem>
#include <optional>

#include "platform/Status.h"

namespace tw {

// How the app's main window was left: its size (not maximised), its place on the screen where the
// display server lets a program know it (X11; never on Wayland), whether it was maximised, and the
// zoom of its page.
struct WindowState {
  int width = 0;
  int height = 0;
  std::optional<int> x;
  std::optional<int> y;
  bool maximized = false;
  double zoom = 1.0;

  bool operator==(const WindowState&) const = default;
};

// The window state of one app, in "window-state.json" of the app's configuration folder, beside its
// user defaults. The file is written atomically and read as outside input: values out
// of range are dropped, a damaged file counts as none. Any thread, one caller at a time.
class WindowStateStore {
 public:
  static constexpr const char* kFileName = "window-state.json";
  // Sizes and places outside these bounds are no window's.
  static constexpr int kMinSize = 100;
  static constexpr int kMaxSize = 32768;
  static constexpr int kMaxCoordinate = 65536;

  explicit WindowStateStore(std::filesystem::path file);

  // The state saved last; absent when there is none or the file is damaged.
  std::optional<WindowState> load() const;
  Status save(const WindowState& state) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace tw
