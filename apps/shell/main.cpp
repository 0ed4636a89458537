// tidewell-shell: runs a web app folder in a window.
//
//   tidewell-shell APP_DIR [--screenshot FILE] [--quit-when-ready] [--timeout SECONDS]
//                  [--open-url URL]
//
// APP_DIR holds the app's "tidewell.json" (and its www/ bundle and launch image). Exit status: 0,
// 1 for a bad app folder or configuration, 2 for bad arguments, 3 when --timeout ended the run
// before the page was ready.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "apps/shell/ShellPlugins.h"
#include "apps/shell/ShellProcess.h"
#include "platform/container/AppConfiguration.h"
#include "platform/linux/webkit/WebKitApplication.h"
#include "shell/AppDelegate.h"

namespace {

constexpr const char* kUsage =
    "usage: tidewell-shell APP_DIR [--screenshot FILE] [--quit-when-ready] [--timeout SECONDS] [--open-url "
    "URL]\n";

int usage(const std::string& problem) {
  std::cerr << "tidewell-shell: " << problem << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path appFolder;
  tw::WebKitRunOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--screenshot") {
      if (!value(text)) return usage("--screenshot needs a file");
      options.screenshot = std::filesystem::absolute(text);
    } else if (arg == "--quit-when-ready") {
      options.quitWhenReady = true;
    } else if (arg == "--timeout") {
      if (!value(text)) return usage("--timeout needs a number of seconds");
      char* end = nullptr;
      double seconds = std::strtod(text.c_str(), &end);
      if (end == text.c_str() || *end != '\0' || !(seconds >= 0))
        return usage("bad --timeout \"" + text + "\"");
      options.timeoutSeconds = seconds;
    } else if (arg == "--open-url") {
      if (!value(text)) return usage("--open-url needs a URL");
      options.openURL = text;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg.rfind("--", 0) == 0) {
      return usage("unknown option " + arg);
    } else if (appFolder.empty()) {
      appFolder = arg;
    } else if (!options.openURL) {
      options.openURL = arg;  // a deep link handed over by the desktop
    } else {
      return usage("unexpected argument " + arg);
    }
  }
  if (appFolder.empty()) {
    return usage("no app folder given");
  }

  tw::AppConfiguration configuration;
  tw::PluginRegistry registry;
  try {
    std::error_code error;
    if (!std::filesystem::is_directory(appFolder, error)) {
      throw tw::AppConfigurationError(appFolder, "no such app folder");
    }
    configuration = tw::AppConfiguration::load(std::filesystem::canonical(appFolder));
    tw::registerAllPlugins(registry);
    tw::WebKitContainer::validate(configuration, registry);
  } catch (const tw::AppConfigurationError& error) {
    std::cerr << "tidewell-shell: " << error.what() << "\n";
    return 1;
  }
  tw::prepareShellProcess(configuration);

  tw::WebKitApplication application(std::move(configuration), std::move(registry),
                                    std::make_unique<tw::AppDelegate>(), std::move(options));
  // The arguments were read above; GApplication forwards those of a later start to this one,
  // which takes only their deep link.
  tw::endShellProcess(application.run(argc, argv));
}
