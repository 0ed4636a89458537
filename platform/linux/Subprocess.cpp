/*
 * Runs a program to completion through GLib, looked up on PATH, with this process's environment
 * plus the given overrides. It collects the program's standard output and standard error as text.
 * A program that cannot be started yields notFound, and one ended by a signal yields ioError. Any
 * exit status, nonzero included, is a successful outcome carrying the status and both outputs.
 */
#include "platform/Subprocess.h"

#include <glib.h>
#include <sys/wait.h>

#include <memory>

namespace tw {
namespace {

struct StrvFree {
  void operator()(gchar** strings) const { g_strfreev(strings); }
};

struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};

}  // namespace

Result<SubprocessOutcome> runSubprocess(const std::vector<std::string>& arguments,
                                        const std::map<std::string, std::string>& environment) {
  if (arguments.empty()) return Status::invalidArgument("no program to run");
  std::vector<gchar*> argv;
  // The argv entries point into the strings of arguments, which outlive the call.
  for (const std::string& argument : arguments) argv.push_back(const_cast<gchar*>(argument.c_str()));
  argv.push_back(nullptr);
  gchar** variables = g_get_environ();
  for (const auto& [name, value] : environment) {
    // TRUE replaces an inherited variable of the same name.
    variables = g_environ_setenv(variables, name.c_str(), value.c_str(), TRUE);
  }
  std::unique_ptr<gchar*, StrvFree> envp(variables);

  gchar* output = nullptr;
  gchar* errors = nullptr;
  gint waitStatus = 0;
  GError* failure = nullptr;
  const bool ran = g_spawn_sync(nullptr, argv.data(), envp.get(), G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                &output, &errors, &waitStatus, &failure);
  std::unique_ptr<gchar, GFree> ownedOutput(output);
  std::unique_ptr<gchar, GFree> ownedErrors(errors);
  if (!ran) {
    const std::string reason = failure ? failure->message : "unknown error";
    g_clear_error(&failure);
    return Status::notFound("cannot run " + arguments[0] + ": " + reason);
  }
  if (!WIFEXITED(waitStatus)) {
    // The signal number, or 0 when the child neither exited nor was signalled.
    return Status::ioError(arguments[0] + " was ended by signal " +
                           std::to_string(WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0));
  }
  SubprocessOutcome outcome;
  outcome.exitStatus = WEXITSTATUS(waitStatus);
  outcome.output = output ? output : "";
  outcome.errors = errors ? errors : "";
  return outcome;
}

}  // namespace tw
