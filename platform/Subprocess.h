#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/Status.h"

namespace tw {

// What a program that ran to its end printed, and its exit status.
struct SubprocessOutcome {
  int exitStatus = 0;
  std::string output;  // its standard output
  std::string errors;  // its standard error
};

// Runs a program and waits for it. arguments[0] is the program, found on PATH unless it is a
// path; every argument reaches it as it is, since no shell reads them. environment is set on top
// of this process's own. The program reads no input. Fails (NotFound) when the program cannot be
// started, or (IOError) when a signal ended it. Blocks the calling thread; any thread.
Result<SubprocessOutcome> runSubprocess(const std::vector<std::string>& arguments,
                                        const std::map<std::string, std::string>& environment = {});

}  // namespace tw
