#pragma once

#include <string_view>

namespace tw {

// The device's system log: one line per message on stderr (and the journal under systemd).
// The log outputs and the web view engine write their own diagnostics here rather than through
// the logger, which may be the very thing failing. Any thread; lines never interleave.
void deviceLog(std::string_view category, std::string_view message);

}  // namespace tw
