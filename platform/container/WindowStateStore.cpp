/*
 * Reads and writes WindowState as a small JSON object. load takes each value only when it is
 * present, of the right type and in bounds, and keeps the struct's defaults otherwise; save writes
 * through writeFileAtomically.
 */
#include "platform/container/WindowStateStore.h"

#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/container/PageZoom.h"

namespace tw {

namespace {

std::optional<int> integerIn(const Json& object, const char* key, int low, int high) {
  const auto it = object.find(key);
  // Only JSON integers count, so 800.0 or "800" is rejected; the bounds are inclusive.
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  const auto value = it->get<int64_t>();
  if (value < low || value > high) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

WindowStateStore::WindowStateStore(std::filesystem::path file) : file_(std::move(file)) {}

std::optional<WindowState> WindowStateStore::load() const {
  const std::optional<std::string> text = readWholeFile(file_);
  if (!text) return std::nullopt;
  const Json root = Json::parse(*text, nullptr, false);
  if (!root.is_object()) return std::nullopt;
  WindowState state;
  const auto width = integerIn(root, "width", kMinSize, kMaxSize);
  const auto height = integerIn(root, "height", kMinSize, kMaxSize);
  // Taken only as a pair: width 800 with height 50 leaves both at 0.
  if (width && height) {
    state.width = *width;
    state.height = *height;
  }
  const auto x = integerIn(root, "x", -kMaxCoordinate, kMaxCoordinate);
  const auto y = integerIn(root, "y", -kMaxCoordinate, kMaxCoordinate);
  if (x && y) {
    state.x = x;
    state.y = y;
  }
  if (const auto maximized = root.find("maximized"); maximized != root.end() && maximized->is_boolean()) {
    state.maximized = maximized->get<bool>();
  }
  if (const auto zoom = root.find("zoom"); zoom != root.end() && zoom->is_number()) {
    state.zoom = PageZoom::bounded(zoom->get<double>());
  }
  // A readable object with none of the keys still gives a state, holding the defaults.
  return state;
}

Status WindowStateStore::save(const WindowState& state) const {
  Json root = {{"maximized", state.maximized}, {"zoom", state.zoom}};
  // A size of 0 is not written, and load drops any value outside kMinSize to kMaxSize.
  if (state.width > 0 && state.height > 0) {
    root["width"] = state.width;
    root["height"] = state.height;
  }
  if (state.x && state.y) {
    root["x"] = *state.x;
    root["y"] = *state.y;
  }
  std::error_code error;
  // The error is ignored here; the status returned is the write's.
  std::filesystem::create_directories(file_.parent_path(), error);
  return writeFileAtomically(file_, root.dump(2) + "\n");
}

}  // namespace tw
