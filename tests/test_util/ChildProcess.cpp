/*
 * Starts helper programs as child processes and waits for them with a time limit. spawnChild
 * forks, appends the child's stderr to a log file and, when asked, routes its stdout through a
 * pipe the parent reads as a FILE. waitForChild reaps the child on a second thread so a hung child
 * can be killed, and outputOfCommand runs a shell line through popen.
 */
#include "tests/test_util/ChildProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <future>

namespace tw::test {

ChildProcess spawnChild(const std::vector<std::string>& arguments, const std::filesystem::path& errorLog,
                        bool readOutput) {
  int pipeFds[2] = {-1, -1};
  if (readOutput && ::pipe(pipeFds) != 0) {
    return {};
  }
  const pid_t pid = ::fork();
  // In the child, both pipe ends are closed after dup2, so only stdout holds the write end; a
  // failed exec ends the child with status 127.
  if (pid == 0) {
    if (readOutput) {
      ::dup2(pipeFds[1], STDOUT_FILENO);
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
    }
    if (FILE* errors = std::fopen(errorLog.c_str(), "a")) {
      ::dup2(::fileno(errors), STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Without a pipe, a failed fork returns its pid of -1 directly.
  if (!readOutput) {
    return {pid, nullptr};
  }
  ::close(pipeFds[1]);
  if (pid < 0) {
    ::close(pipeFds[0]);
    return {};
  }
  return {pid, ::fdopen(pipeFds[0], "r")};
}

int waitForChild(pid_t pid, std::chrono::seconds limit) {
  auto ended = std::async(std::launch::async, [pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  });
  if (ended.wait_for(limit) != std::future_status::ready) {
    ::kill(pid, SIGKILL);
  }
  return ended.get();
}

std::string outputOfCommand(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

}  // namespace tw::test
