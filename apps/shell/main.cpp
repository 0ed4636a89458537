// tidewell-shell: runs a web app folder in a window.
//
//   tidewell-shell APP_DIR [--server https://HOST[:PORT]] [--screenshot FILE]
//                  [--quit-when ready|updated|idle] [--timeout SECONDS] [--open-url URL]
//   tidewell-shell --install-desktop-entry APP_DIR
//   tidewell-shell --uninstall-desktop-entry APP_DIR
//
// APP_DIR holds the app's "tidewell.json" (and its www/ bundle and launch image). --server points
// this run at another application server than the configuration names. --quit-when ends an
// unattended run once the page is ready, once it is ready and its updater has settled, or once it
// is ready and nothing has happened for a while (--quit-when-ready is --quit-when ready). The
// desktop entry starts the shell on APP_DIR from the desktop's menus and takes the links of the
// app's URL scheme. --timeout ends every run at that time (a screenshot then still being taken
// gets up to 3 s more). Exit status: 0, 1 for a bad app folder or configuration (or an entry that
// could not be written), 2 for bad arguments, 3 when --timeout ended the run before it was done,
// 4 when --quit-when updated ended a run whose update did not reach the server's newest version,
// 5 when, with --quit-when, the launch screen's own time-out took it away before the page was ready.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "apps/shell/ShellPlugins.h"
#include "apps/shell/ShellProcess.h"
#include "platform/container/AppConfiguration.h"
#include "platform/linux/DesktopEntry.h"
#include "platform/linux/webkit/WebKitApplication.h"
#include "shell/AppDelegate.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: tidewell-shell APP_DIR [--server https://HOST[:PORT]] [--screenshot FILE]\n"
    "                      [--quit-when ready|updated|idle] [--timeout SECONDS] [--open-url URL]\n"
    "       tidewell-shell --install-desktop-entry APP_DIR\n"
    "       tidewell-shell --uninstall-desktop-entry APP_DIR\n";

int usage(const std::string& problem) {
  std::cerr << "tidewell-shell: " << problem << "\n" << kUsage;
  return 2;
}

// "HOST[:PORT]" of an https URL with no path beyond "/"; empty when url is not one.
std::string serverAuthority(const std::string& url) {
  const std::string prefix = "https://";
  if (url.rfind(prefix, 0) != 0) return {};
  std::string authority = url.substr(prefix.size());
  if (authority.ends_with("/")) authority.pop_back();
  return authority.find_first_of("/?#@") == std::string::npos ? authority : std::string();
}

tw::AppConfiguration loadApp(const fs::path& appFolder) {
  std::error_code error;
  if (!fs::is_directory(appFolder, error)) {
    throw tw::AppConfigurationError(appFolder, "no such app folder");
  }
  return tw::AppConfiguration::load(fs::canonical(appFolder));
}

int installDesktopEntry(const fs::path& appFolder, bool install) {
  try {
    const tw::AppConfiguration app = loadApp(appFolder);
    tw::DesktopEntry entry;
    entry.desktopId = tw::WebKitApplication::applicationId(app.id) + ".desktop";
    entry.urlScheme = app.urlScheme;
    if (!install) {
      const bool removed = tw::DesktopEntry::uninstall(entry.desktopId, entry.urlScheme);
      std::cout << (removed ? "removed " : "no entry ")
                << (tw::DesktopEntry::applicationsFolder() / entry.desktopId).string() << "\n";
      return 0;
    }
    entry.name = app.name.empty() ? app.id : app.name;
    entry.program = fs::read_symlink("/proc/self/exe");
    entry.appFolder = app.folder;
    if (!app.icon.empty()) {
      entry.icon = app.folder / app.icon;
      if (!fs::is_regular_file(entry.icon)) {
        // A copied example names an icon the folder lacks: the entry still works, with the
        // desktop's default icon.
        std::cerr << "tidewell-shell: the icon \"" << app.icon
                  << "\" is not a file of the app folder: the entry has the desktop's default icon\n";
        entry.icon.clear();
      }
    }
    std::cout << "wrote " << entry.install().string()
              << (entry.urlScheme.empty() ? "" : " (handles " + entry.urlScheme + ": links)") << "\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "tidewell-shell: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  fs::path appFolder;
  std::string server;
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
    if (arg == "--install-desktop-entry" || arg == "--uninstall-desktop-entry") {
      if (!value(text)) return usage(arg + " needs an app folder");
      if (i + 1 < argc) return usage("unexpected argument " + std::string(argv[i + 1]));
      return installDesktopEntry(text, arg == "--install-desktop-entry");
    } else if (arg == "--server") {
      if (!value(text)) return usage("--server needs a URL");
      server = serverAuthority(text);
      if (server.empty()) return usage("--server takes https://HOST[:PORT], not \"" + text + "\"");
    } else if (arg == "--screenshot") {
      if (!value(text)) return usage("--screenshot needs a file");
      options.screenshot = fs::absolute(text);
    } else if (arg == "--quit-when-ready") {
      options.quitWhen = tw::QuitWhen::Ready;
    } else if (arg == "--quit-when") {
      if (!value(text)) return usage("--quit-when needs ready, updated or idle");
      if (text == "ready") {
        options.quitWhen = tw::QuitWhen::Ready;
      } else if (text == "updated") {
        options.quitWhen = tw::QuitWhen::Updated;
      } else if (text == "idle") {
        options.quitWhen = tw::QuitWhen::Idle;
      } else {
        return usage("--quit-when takes ready, updated or idle, not \"" + text + "\"");
      }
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
    configuration = loadApp(appFolder);
    if (!server.empty()) {
      configuration.useServer(server);
    }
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
