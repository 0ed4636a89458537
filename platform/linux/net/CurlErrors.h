#pragma once

#include <curl/curl.h>

#include <string>

#include "platform/net/URLError.h"

namespace tw {

// The URL-loading error for a failed curl transfer; detail is curl's own message when it has one.
URLError urlErrorForCurlCode(CURLcode code, const std::string& detail);

}  // namespace tw
