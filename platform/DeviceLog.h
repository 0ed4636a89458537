#pragma once

#include <string>
#include <string_view>

namespace tw {

// The device's system log: one line per message on stderr (and the journal under systemd).
// The log outputs and the web view engine write their own diagnostics here rather than through
// the logger, which may be the very thing failing. Any thread; lines never interleave. Category
// and message are written as deviceLogText gives them.
void deviceLog(std::string_view category, std::string_view message);

// text as one line of a terminal shows it, and nothing more: every control character but tab
// written as an escape ("\n", "\r", "\x1b", "\u009b" for the C1 controls), and every byte that is
// no part of valid UTF-8 as "\xNN". Messages carry text from outside (pages, servers, files): an
// escape sequence in one must neither end its line nor drive the terminal that shows the log.
std::string deviceLogText(std::string_view text);

}  // namespace tw
