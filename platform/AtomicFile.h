#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// File replacement that a crash (or a kill) can never leave half done: the content goes to a
// temporary file beside the target, is flushed to disk, and is renamed over the target, so the
// target holds either its old or its new content. The temporary file is removed on failure.
// Any thread. On failure error receives the reason.

bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, std::string& error);

// Moves source over target. A rename when both are on one file system; otherwise a copy to a
// temporary file beside target, renamed over it, and the source removed.
bool moveFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target,
                        std::string& error);

// Copies source over target through a temporary file beside target.
bool copyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target,
                        std::string& error);

// The whole content of a file; absent when it cannot be opened or read to its end.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

}  // namespace tw
