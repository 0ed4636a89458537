#pragma once

#include <string>

namespace tw {

// scheme://host[:port] of url, lower case, without user information; empty when url has none. The
// app's origin is that of its start page: only its top-frame documents get the bridge and deep
// links.
std::string originOfURL(const std::string& url);

}  // namespace tw
