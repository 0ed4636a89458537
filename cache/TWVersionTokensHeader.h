#pragma once

#include <string>

namespace tw {

// The request header that tells the server which version was running when a frame was created and
// when its download began, and which version is being fetched.
inline constexpr const char* kVersionTokensHeader = "x-version-tokens";

// The header's value, "b-download: <a> ,b-creation: <b> ,t-version: <c>"; a token that is missing
// (empty) is sent as "n/a", so the server always sees three tokens.
std::string versionTokensHeaderValue(const std::string& beforeDownloading, const std::string& beforeCreation,
                                     const std::string& target);

}  // namespace tw
