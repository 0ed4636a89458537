#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

// A 64-bit hash of text that gives the same number in every run and every version of the app
// (XXH3, whose output is frozen), because keys made from it are stored on disk. Never use
// std::hash for such keys. Any thread.
uint64_t stableHash64(std::string_view text);

// The application key: the decimal text of stableHash64("host/appPath"). It names an
// application's cache, its folder and file names, and the logger's server tag.
std::string applicationKey(std::string_view hostname, std::string_view applicationPath);

}  // namespace tw
