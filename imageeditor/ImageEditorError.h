#pragma once

#include <optional>
#include <string>

namespace tw {

// Why an edit ended without a photo. One without a description of its own (SomethingWentWrong)
// shows the generic text.
class ImageEditorError {
 public:
  static constexpr const char* kGenericDescription = "The image could not be edited.";

  ImageEditorError() = default;
  explicit ImageEditorError(std::string description) : description_(std::move(description)) {}

  std::string description() const { return description_.value_or(kGenericDescription); }

 private:
  std::optional<std::string> description_;
};

// The error of an edit that ended with no image and no error of its own.
inline ImageEditorError SomethingWentWrong() { return ImageEditorError(); }

}  // namespace tw
