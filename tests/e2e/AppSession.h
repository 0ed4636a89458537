#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Json.h"

namespace tw::test {

// What one start of an app showed, run as a process of the session program (tidewell-e2e-session).
struct AppSession {
  int status = -1;  // its exit status; -1 when it did not end by itself in time
  std::string log;  // its stderr (the shell's log), then its stdout (the page's console)
  Json report;      // the page's report; null when there was none
};

// Runs arguments (the session program and its options) to its end, at most limit; its stderr is
// kept in errorLog too.
AppSession runAppSession(const std::vector<std::string>& arguments, const std::filesystem::path& errorLog,
                         std::chrono::seconds limit);

}  // namespace tw::test
