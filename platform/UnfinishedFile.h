#pragma once

#include <filesystem>

namespace tw {

// Files that are written somewhere else first and moved into place when whole: a download's body
// (URLSession's download tasks) and an atomic write's content (AtomicFile). One that outlived its
// writer (a kill, a power cut) holds nothing anyone needs.

// The name a download task's temporary file begins with.
inline constexpr const char* kDownloadTemporaryFilePrefix = "tidewell-download-";

// Whether path names such a temporary file: a download's, or an atomic write's
// ("<target>.tmp-<pid>-<counter>").
bool isUnfinishedFile(const std::filesystem::path& path);

}  // namespace tw
