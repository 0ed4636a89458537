/*
 * Captures the current thread's return addresses with backtrace, renders them with
 * backtrace_symbols and demangles the symbol inside each rendered frame, falling back to bare
 * addresses when rendering fails.
 */
#include "device/TWCallStack.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tw {

namespace {

constexpr int kMaxFrames = 128;

// "module(symbol+0x1f) [0x...]" with the mangled symbol replaced by its readable form.
std::string demangledFrame(const char* rendered) {
  std::string frame(rendered);
  const size_t open = frame.find('(');
  // Searching from the parenthesis keeps a '+' in the module path from being taken for the offset.
  const size_t plus = frame.find('+', open == std::string::npos ? 0 : open);
  // No parenthesis, no offset, or an empty symbol as in "module(+0x1f)" leaves the frame as
  // rendered.
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) {
    return frame;
  }
  const std::string mangled = frame.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  // A name that is not a mangled C++ symbol fails to demangle and is kept unchanged.
  if (status != 0 || !readable) {
    return frame;
  }
  return frame.substr(0, open + 1) + readable.get() + frame.substr(plus);
}

}  // namespace

std::vector<std::string> currentCallStack(int skipFrames) {
  std::array<void*, kMaxFrames> addresses{};
  const int count = ::backtrace(addresses.data(), kMaxFrames);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(addresses.data(), count),
                                                       &std::free);
  std::vector<std::string> frames;
  // Index 0 is this function, so with skipFrames 1 the first frame kept is index 2, the caller's
  // caller.
  for (int i = 1 + skipFrames; i < count; ++i) {
    if (symbols) {
      frames.push_back(demangledFrame(symbols.get()[i]));
    } else {
      std::array<char, 32> address{};
      std::snprintf(address.data(), address.size(), "[%p]", addresses[static_cast<size_t>(i)]);
      frames.emplace_back(address.data());
    }
  }
  return frames;
}

void prepareCallStackCapture() {
  // Two frames are enough: only the loading done by this first call matters, and the addresses are
  // discarded.
  std::array<void*, 2> addresses{};
  ::backtrace(addresses.data(), static_cast<int>(addresses.size()));
}

}  // namespace tw
