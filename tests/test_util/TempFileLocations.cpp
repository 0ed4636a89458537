/*
 * Creates bundle/ in a fresh temp root and points FileLocations at both, resetting them with empty
 * paths on destruction.
 */
#include "tests/test_util/TempFileLocations.h"

#include "platform/FileLocations.h"

namespace tw {

TempFileLocations::TempFileLocations() {
  std::filesystem::create_directories(bundle());
  FileLocations::overrideRoot(root_.path());
  FileLocations::setBundleDirectory(bundle());
}

TempFileLocations::~TempFileLocations() {
  FileLocations::overrideRoot({});
  FileLocations::setBundleDirectory({});
}

}  // namespace tw
