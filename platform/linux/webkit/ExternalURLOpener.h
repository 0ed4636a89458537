#pragma once

#include <string>

namespace tw {

// Opens url with the desktop's default handler for its scheme (browser, mail client, ...).
// Returns false when none could be started. Main thread.
bool openExternalURL(const std::string& url);

}  // namespace tw
