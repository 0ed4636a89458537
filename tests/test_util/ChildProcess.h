#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tw::test {

// A helper program a test runs as a child process: what it writes to stderr is appended to a log
// file, and its stdout can be read through output.
struct ChildProcess {
  pid_t pid = -1;
  FILE* output = nullptr;  // the child's stdout when asked for, else null; the caller closes it
};

// Starts arguments[0] with arguments; pid stays -1 when no child could be started.
ChildProcess spawnChild(const std::vector<std::string>& arguments, const std::filesystem::path& errorLog,
                        bool readOutput);

// Waits for the child to end and returns its wait status. One still running after limit is
// killed with SIGKILL first, so a hung child fails its test instead of hanging it.
int waitForChild(pid_t pid, std::chrono::seconds limit);

// What a shell command line writes on its stdout, once it has ended.
std::string outputOfCommand(const std::string& command);

}  // namespace tw::test
