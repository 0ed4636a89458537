#pragma once

#include <filesystem>

#include "tests/test_util/TempDir.h"

namespace tw {

// Points FileLocations at a fresh temp root (data/, cache/, config/ below it, and bundle/ as the
// app folder) for the life of the object, then back to the XDG folders.
class TempFileLocations {
 public:
  TempFileLocations();
  ~TempFileLocations();
  TempFileLocations(const TempFileLocations&) = delete;
  TempFileLocations& operator=(const TempFileLocations&) = delete;

  const TempDir& root() const { return root_; }
  std::filesystem::path bundle() const { return root_.path() / "bundle"; }

 private:
  TempDir root_;
};

}  // namespace tw
