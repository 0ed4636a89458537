#pragma once

namespace tw {

// Makes a write to a pipe or socket whose reader is gone fail with EPIPE instead of raising
// SIGPIPE, whose default ends the process: a peer going away is an error to handle where the write
// is made, never a crash. For the whole process; call once, early.
void ignoreBrokenPipeSignals();

}  // namespace tw
