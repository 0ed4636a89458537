#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Status.h"

namespace tw {

// File replacement that a crash (or a kill) can never leave half done: the content goes to a
// temporary file beside the target, is flushed to disk, and is renamed over the target, so the
// target holds either its old or its new content. The temporary file is removed on failure.
// Any thread. A failure is an IOError status with the reason.

Status writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// writeFileAtomically for root/relative, never leaving root: relative goes down from root one real
// folder at a time, a missing one is made, and one that is a symbolic link (or no folder) fails the
// write with an IOError naming it. A link at the file's own place is replaced, not written
// through. relative must be a file's path without "." or ".." segments (InvalidArgument
// otherwise). root itself is the caller's choice and may be reached through a link.
Status writeFileAtomicallyBelow(const std::filesystem::path& root, const std::filesystem::path& relative,
                                std::string_view bytes);

// Moves source over target. A rename when both are on one file system; otherwise a copy to a
// temporary file beside target, renamed over it, and the source removed.
Status moveFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target);

// Copies source over target through a temporary file beside target. observe, when given, sees
// the bytes as they are copied, in order.
Status copyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target,
                          const std::function<void(std::string_view bytes)>& observe = {});

// Which file a path led to: a file renamed over it since has another identity.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The whole content of a file; absent when it cannot be opened or read to its end. identity, when
// given, receives which file was read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path, FileIdentity* identity = nullptr);

// Which file path leads to now; absent when nothing is there.
std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path);

}  // namespace tw
