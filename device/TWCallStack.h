#pragma once

#include <string>
#include <vector>

namespace tw {

// The call stack of the current thread, one rendered frame per line (module, demangled symbol
// with its offset, address), innermost first, without the frames of this function and of the
// skipFrames callers above it.
std::vector<std::string> currentCallStack(int skipFrames = 0);

// Loads what capturing a stack needs (the unwinder is loaded on first use), so that a capture in a
// crashed process does not start by loading a library.
void prepareCallStackCapture();

}  // namespace tw
