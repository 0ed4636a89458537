// tidewell-e2e-session: one start of an app in the real shell (the plug-ins, process set-up and
// WebKit container of tidewell-shell), watched from outside. The end-to-end tests run it as a child
// process, so each start is a real start of a process: the cache engine and its folders are read
// anew, as after a restart of the app.
//
//   tidewell-e2e-session APP_DIR --until SCRIPT --report EXPRESSION [--limit SECONDS]
//                        [--server HOST[:PORT]] [--open-url URL]
//
// It runs the app until the page's SCRIPT evaluates to true, then prints "report: " and the JSON
// of EXPRESSION (a value or a promise) on stdout. The page's console messages go to stdout too, in
// the order the page wrote them; the shell's log goes to stderr. Exit status: 0 when SCRIPT held,
// 3 when the limit passed first (the report is printed anyway), 1 for a failed launch, 2 for bad
// arguments. --server points the run at another server, and --open-url hands the app a deep
// link at its start, as the shell's own options do.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "apps/shell/ShellPlugins.h"
#include "apps/shell/ShellProcess.h"
#include "platform/container/AppConfiguration.h"
#include "platform/linux/webkit/WebKitContainer.h"
#include "platform/linux/webkit/WebKitView.h"
#include "shell/AppDelegate.h"

namespace {

constexpr const char* kUsage =
    "usage: tidewell-e2e-session APP_DIR --until SCRIPT --report EXPRESSION [--limit SECONDS] "
    "[--server HOST[:PORT]] [--open-url URL]\n";

struct Evaluation {
  bool done = false;
  std::optional<std::string> value;
};

// Evaluates script in the page and pumps the main context until the answer is there. A timeout
// source wakes the loop, so a page that never answers cannot block it.
std::optional<std::string> evaluate(tw::WebKitView& view, const std::string& script,
                                    std::chrono::steady_clock::time_point deadline) {
  auto evaluation = std::make_shared<Evaluation>();
  view.evaluateJavaScript(script,
                          [evaluation](std::optional<std::string> result, std::optional<std::string>) {
                            evaluation->value = std::move(result);
                            evaluation->done = true;
                          });
  while (!evaluation->done && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  return evaluation->value;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path appFolder;
  std::string until;
  std::string report;
  double limitSeconds = 60;
  std::string server;
  std::optional<std::string> openURL;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    std::optional<std::string> given;
    if (arg == "--until" && (given = value())) {
      until = *given;
    } else if (arg == "--report" && (given = value())) {
      report = *given;
    } else if (arg == "--limit" && (given = value())) {
      limitSeconds = std::atof(given->c_str());
    } else if (arg == "--server" && (given = value())) {
      server = *given;
    } else if (arg == "--open-url" && (given = value())) {
      openURL = *given;
    } else if (arg.rfind("--", 0) != 0 && appFolder.empty()) {
      appFolder = arg;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (appFolder.empty() || until.empty() || report.empty()) {
    std::cerr << kUsage;
    return 2;
  }

  gtk_init();
  tw::AppConfiguration configuration = tw::AppConfiguration::load(std::filesystem::canonical(appFolder));
  if (!server.empty()) configuration.useServer(server);
  tw::PluginRegistry registry;
  tw::registerAllPlugins(registry);
  tw::prepareShellProcess(configuration);
  auto container = std::make_unique<tw::WebKitContainer>(std::move(configuration), std::move(registry));
  tw::AppDelegate delegate;
  if (!delegate.didFinishLaunching(*container)) {
    std::cerr << "tidewell-e2e-session: the launch failed\n";
    return 1;
  }
  if (openURL) container->openURL(*openURL);
  tw::WebKitView& view = *container->webView();
  WebKitSettings* settings = webkit_web_view_get_settings(view.webKitWebView());
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(limitSeconds * 1000));
  // Looks at the page every few milliseconds; a page between two documents answers nothing.
  guint wake = g_timeout_add(
      10, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool reached = false;
  while (!reached && std::chrono::steady_clock::now() < deadline) {
    reached =
        evaluate(view, "(function () { try { return !!(" + until + "); } catch (e) { return false; } })()",
                 deadline) == "true";
    if (!reached) g_main_context_iteration(nullptr, TRUE);
  }

  evaluate(view,
           "window.__e2eReport = undefined; Promise.resolve().then(function () { return (" + report +
               "); }).then(function (v) { window.__e2eReport = JSON.stringify(v === undefined ? null : v); },"
               " function (e) { window.__e2eReport = JSON.stringify({error: String(e)}); }); 0",
           deadline + std::chrono::seconds(5));
  std::optional<std::string> answer;
  const auto reportDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!answer && std::chrono::steady_clock::now() < reportDeadline) {
    answer = evaluate(view, "window.__e2eReport === undefined ? null : window.__e2eReport", reportDeadline);
    if (!answer) g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(wake);
  std::cout << "report: " << answer.value_or("null") << std::endl;

  container.reset();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  // Ends as the shell does: the cache may still be downloading.
  tw::endShellProcess(reached ? 0 : 3);
}
