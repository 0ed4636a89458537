// Start-up of the shell beside a bare WebKitGTK 6 window (bare_webkit_host) on the same ~100-file
// app: the shell serves it from its shipped copy through the "tidewell" scheme, the bare window
// loads the same files from file://. Each run is timed from starting the program to its line at
// the start page's load event. Cold runs get fresh data folders (XDG_*_HOME); warm runs reuse one
// set per program, filled by a first run that is not counted. Runs alternate between the two
// programs; medians of 9.
// Run under a display (xvfb-run -a build/bench/startup_bench).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/image/ImageDecoder.h"
#include "tests/test_util/TempDir.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 9;
constexpr int kPictures = 97;  // with the page, its style sheet and its script: 100 files

// The app: a page that shows every picture, so its load event waits for all of them.
void writeApp(const tw::TempDir& folder) {
  std::string images;
  for (int i = 0; i < kPictures; ++i) {
    const std::string name = "img/p" + std::to_string(i) + ".svg";
    folder.write("app/www/" + name,
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\"><rect width=\"48\" "
                 "height=\"48\" fill=\"rgb(" +
                     std::to_string(i * 2) + ",120," + std::to_string(255 - i * 2) + ")\"/></svg>");
    images += "<img src=\"" + name + "\" alt=\"\">";
  }
  folder.write("app/www/index.html",
               "<!doctype html><html><head><meta charset=\"utf-8\"><title>Start-up</title>"
               "<link rel=\"stylesheet\" href=\"style.css\"><script src=\"app.js\"></script></head>"
               "<body><h1>Start-up</h1>" +
                   images + "</body></html>");
  folder.write("app/www/style.css", "body { font-family: sans-serif; } img { margin: 2px; }\n");
  folder.write("app/www/app.js", "document.addEventListener('DOMContentLoaded', function () {});\n");
  folder.write("app/tidewell.json", R"({
  "id": "com.example.startup", "name": "Start-up", "version": "1.0",
  "startPage": "tidewell://startup.tidewell.test/Startup/index.html",
  "preferences": {"DefaultHostname": "startup.tidewell.test", "DefaultApplicationURL": "Startup",
                  "WebViewEngine": "TWWKWebViewEngine"},
  "plugins": [
    {"service": "TWLoggerPlugin", "class": "TWLoggerPlugin", "onload": true},
    {"service": "TWProtocolManagerPlugin", "class": "TWProtocolManagerPlugin", "onload": true},
    {"service": "TWBridgeLoader", "class": "TWBridgeLoader", "onload": true},
    {"service": "TWCache", "class": "TWCache", "onload": true},
    {"service": "TWPreBundlePlugin", "class": "TWPreBundlePlugin", "onload": true}
  ]
})");
}

// Milliseconds from starting command, with its data folders below data, to the first line of its
// output that holds marker; -1 when none came, or when a line says a file of the page was missing
// (a page that loads without its pictures would be timed short).
double millisecondsToLine(const std::string& command, const fs::path& data, const std::string& marker) {
  std::string withData;
  for (const char* name : {"DATA", "CONFIG", "CACHE"}) {
    withData += std::string("XDG_") + name + "_HOME='" + (data / name).string() + "' ";
  }
  const auto start = Clock::now();
  FILE* pipe = popen(("env " + withData + command + " 2>&1").c_str(), "r");
  double seen = -1;
  bool missing = false;
  std::array<char, 1024> line{};
  while (pipe && fgets(line.data(), line.size(), pipe)) {
    const std::string text(line.data());
    if (text.find("Unable to find resource") != std::string::npos) missing = true;
    if (seen < 0 && text.find(marker) != std::string::npos) {
      seen = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
  }
  if (pipe) pclose(pipe);
  return missing ? -1 : seen;
}

// Whether the shell, left until its page is idle, shows the pictures: a start page that failed to
// load reaches its load event too, sooner, and would flatter the shell.
bool shellShowsThePictures(const std::string& shell, const fs::path& data, const fs::path& screenshot) {
  millisecondsToLine(shell + " --quit-when idle --screenshot '" + screenshot.string() + "'", data, "idle");
  const std::string png = tw::readWholeFile(screenshot).value_or("");
  const auto decoded =
      tw::ImageDecoder().decode(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
  if (!decoded.image) return false;
  const tw::Bitmap& picture = decoded.image->bitmap;
  size_t coloured = 0;
  for (uint32_t y = 0; y < picture.height; ++y) {
    for (uint32_t x = 0; x < picture.width; ++x) {
      const uint8_t* pixel = picture.pixelAt(x, y);
      coloured += pixel[1] > 100 && pixel[1] < 140;  // every picture's green is 120
    }
  }
  return coloured >= size_t{kPictures} * 48 * 48 * 9 / 10;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  tw::TempDir folder;
  writeApp(folder);
  const fs::path app = folder.path() / "app";
  if (std::system(("'" + std::string(TIDEWELL_MANIFEST_BINARY) + "' Startup '" + (app / "www").string() +
                   "' > /dev/null")
                      .c_str()) != 0) {
    std::fprintf(stderr, "tidewell-manifest failed\n");
    return 1;
  }
  // Its server's name resolves nowhere: the shell starts from its shipped copy, as offline.
  const std::string shell =
      "'" + std::string(TIDEWELL_SHELL_BINARY) + "' '" + app.string() + "' --quit-when ready --timeout 60";
  const std::string bare =
      "'" + std::string(BARE_WEBKIT_HOST_BINARY) + "' 'file://" + (app / "www" / "index.html").string() + "'";
  const std::string shellLine = "the start page has loaded";
  if (!shellShowsThePictures(shell, folder.path() / "data" / "check", folder.path() / "check.png")) {
    std::fprintf(stderr, "the shell does not show the app's pictures\n");
    return 1;
  }
  const std::string bareLine = "loaded";

  for (const bool warm : {false, true}) {
    const fs::path shellData = folder.path() / "data" / "shell";
    const fs::path bareData = folder.path() / "data" / "bare";
    if (warm) {
      millisecondsToLine(shell, shellData, shellLine);
      millisecondsToLine(bare, bareData, bareLine);
    }
    std::vector<double> shellTimes;
    std::vector<double> bareTimes;
    for (int run = 0; run < kRuns; ++run) {
      const fs::path fresh = folder.path() / "data" / ("cold-" + std::to_string(run));
      shellTimes.push_back(millisecondsToLine(shell, warm ? shellData : fresh / "shell", shellLine));
      bareTimes.push_back(millisecondsToLine(bare, warm ? bareData : fresh / "bare", bareLine));
    }
    if (std::min(*std::min_element(shellTimes.begin(), shellTimes.end()),
                 *std::min_element(bareTimes.begin(), bareTimes.end())) < 0) {
      std::fprintf(stderr, "a run did not reach its load event\n");
      return 1;
    }
    const double shellMedian = median(shellTimes);
    const double bareMedian = median(bareTimes);
    std::printf(
        "%s start to load event, %d files, median of %d alternating runs: shell %.0f ms, bare WebKitGTK "
        "window %.0f ms, ratio %.2f (%+.0f ms)\n",
        warm ? "warm" : "cold", kPictures + 3, kRuns, shellMedian, bareMedian, shellMedian / bareMedian,
        shellMedian - bareMedian);
  }
  return 0;
}
