// The shell on the demo and on the test fixture, timed whole:
//   1. tidewell-shell start to the start page's load event (the demo app, median of 5 runs);
//   2. small-file fetches per second issued by the page in a loop, through the "tidewell" scheme
//      (scheme handler + URL session) beside the same page loaded directly over HTTPS from the dev
//      server by the same web view.
// Run under a display (xvfb-run -a build/bench/shell_bench).
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tests/e2e/ShellTestHarness.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from starting the shell on app, against server, to its "the start page has loaded"
// line.
double startupMilliseconds(const std::filesystem::path& app, const std::string& server) {
  std::string command = std::string(TIDEWELL_SHELL_BINARY) + " '" + app.string() + "' --server " + server +
                        " --quit-when ready --timeout 60 2>&1";
  auto start = Clock::now();
  FILE* pipe = popen(command.c_str(), "r");
  double loaded = -1;
  std::array<char, 1024> line{};
  while (pipe && fgets(line.data(), line.size(), pipe)) {
    if (loaded < 0 && std::string(line.data()).find("the start page has loaded") != std::string::npos) {
      loaded = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
  }
  if (pipe) {
    pclose(pipe);
  }
  return loaded;
}

constexpr const char* kFetchLoop =
    "(async function () { var n = 300; var t0 = performance.now();"
    " for (var i = 0; i < n; i++) { var r = await fetch('data.txt?i=' + i); await r.text(); }"
    " return n * 1000 / (performance.now() - t0); })()";

}  // namespace

int main() {
  tw::test::ShellTestHarness harness;
  auto& server = tw::test::ShellTestHarness::server();

  // 1. Start-up on the demo against the server, as scripts/run-demo runs it, without the copy it
  // ships: every page comes from the server.
  server.publish("Demo", std::filesystem::path(TIDEWELL_DEMO_APP) / "www");
  tw::TempDir folder;
  for (const char* file : {"tidewell.json", "launch.png"}) {
    std::filesystem::create_directories(folder.path() / "app");
    std::filesystem::copy_file(std::filesystem::path(TIDEWELL_DEMO_APP) / file, folder.path() / "app" / file);
  }
  const std::string origin = server.origin("demo.tidewell.test");
  std::vector<double> startups;
  for (int run = 0; run < 5; ++run) {
    startups.push_back(startupMilliseconds(folder.path() / "app", origin));
  }
  std::sort(startups.begin(), startups.end());
  std::printf(
      "start-up to the start page's load event (demo, 5 runs): median %.0f ms, min %.0f ms, max %.0f ms\n",
      startups[2], startups.front(), startups.back());

  // 2. Fetch rate through the scheme, then directly over HTTPS in the same web view.
  harness.launch(harness.configuration());
  tw::Json scheme = harness.evalAsync(kFetchLoop);
  WebKitWebView* view = harness.container().webView()->webKitWebView();
  // The dev server's own certificate, allowed for this one host in this web view's session.
  GTlsCertificate* certificate =
      g_tls_certificate_new_from_file((server.caFile().parent_path() / "server.pem").c_str(), nullptr);
  if (certificate) {
    webkit_network_session_allow_tls_certificate_for_host(webkit_web_view_get_network_session(view),
                                                          certificate, "localhost");
    g_object_unref(certificate);
  }
  harness.container().engine()->loadURL(server.origin("localhost") + "/E2E/index.html");
  harness.waitForLoad();
  tw::Json direct = harness.evalAsync(kFetchLoop);
  if (!scheme.contains("ok") || !direct.contains("ok")) {
    std::cerr << "fetch loop failed: scheme " << scheme.dump() << ", direct " << direct.dump() << "\n";
    return 1;
  }
  double viaScheme = scheme["ok"].get<double>();
  double viaHttps = direct["ok"].get<double>();
  std::printf(
      "small-file fetches from the page, 300 in sequence: tidewell:// %.0f/s, direct https:// %.0f/s, "
      "ratio %.2f\n",
      viaScheme, viaHttps, viaScheme / viaHttps);
  return 0;
}
