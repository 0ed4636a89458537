/*
 * Runs one session-program child with its stdout piped back and reads that pipe until it closes,
 * then waits at most limit for the exit. The log is the stderr file followed by the stdout text,
 * and the report comes from the last "report: " line.
 */
#include "tests/e2e/AppSession.h"

#include <sys/wait.h>

#include <cstdio>

#include "platform/AtomicFile.h"
#include "tests/test_util/ChildProcess.h"

namespace tw::test {

AppSession runAppSession(const std::vector<std::string>& arguments, const std::filesystem::path& errorLog,
                         std::chrono::seconds limit) {
  AppSession session;
  ChildProcess child = spawnChild(arguments, errorLog, true);
  if (child.pid < 0) return session;
  std::string output;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, child.output)) > 0;) output.append(buffer, n);
  std::fclose(child.output);
  const int status = waitForChild(child.pid, limit);
  session.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  session.log = readWholeFile(errorLog).value_or("") + output;
  if (const size_t at = output.rfind("report: "); at != std::string::npos) {
    // The text after "report: " (8 characters) runs to the end of that line; with no newline, npos
    // makes substr take the rest.
    session.report = Json::parse(output.substr(at + 8, output.find('\n', at) - at - 8), nullptr, false);
  }
  return session;
}

}  // namespace tw::test
