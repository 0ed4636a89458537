#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Status.h"

namespace tw {

// The names and places of the files the page downloads. Any thread.
class DownloadFileName {
 public:
  DownloadFileName() = delete;

  static constexpr const char* kFallbackName = "download";
  // Leaves room in a file name (255 bytes) for " (NNNN)" and a temporary suffix.
  static constexpr size_t kMaxBytes = 200;

  // suggested (from the page, the server or the address) made safe to save in a folder of the
  // user's: path separators become "_"; control characters, text-direction overrides and bytes that
  // are no UTF-8 are dropped; blanks around it and leading dots (hidden files, "..") are removed;
  // at most kMaxBytes, the extension kept. kFallbackName when nothing is left.
  static std::string safeName(std::string_view suggested);

  // Creates an empty file in folder under name, or, when a file of that name exists, under the
  // first free "stem (1).ext", "stem (2).ext", ...: never replacing anything, even a file made at
  // the same moment by someone else. The folder is created when missing. The new file's path, or an
  // IOError saying why none could be made.
  static Result<std::filesystem::path> reserve(const std::filesystem::path& folder, const std::string& name);
};

}  // namespace tw
