#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tw {

// The bytes an ordinary (unprivileged) writer may still put on the file system that holds path;
// absent when the file system cannot be asked (path missing, no permission). Any thread.
std::optional<uint64_t> availableDiskSpace(const std::filesystem::path& path);

}  // namespace tw
