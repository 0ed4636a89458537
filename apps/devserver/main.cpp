// tidewell-devserver: the development application server on loopback.
//
//   tidewell-devserver --root DIR [--port N] [--host NAME]... [--publish APP_PATH=FOLDER]...
//                      [--log FILE] [--api-key KEY] [--sign KEY_FILE]
//
// DIR keeps the CA (ca.pem) and the server certificate across runs. Each --publish makes the
// folder a version of the app; a later one for the same app is a newer version. With --sign, every
// version is signed with the Ed25519 private key in KEY_FILE (as tidewell-manifest keygen makes it).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/devserver/DevServer.h"

namespace {

void usage() {
  std::cerr << "usage: tidewell-devserver --root DIR [--port N] [--host NAME]... "
               "[--publish APP_PATH=FOLDER]... [--log FILE] [--api-key KEY] [--sign KEY_FILE]\n";
}

}  // namespace

int main(int argc, char** argv) {
  tw::DevServerOptions options;
  std::vector<std::pair<std::string, std::string>> publications;
  tw::DevPublishOptions publishOptions;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--root") {
      options.root = value();
    } else if (arg == "--port") {
      options.port = std::atoi(value().c_str());
    } else if (arg == "--host") {
      options.hostNames.push_back(value());
    } else if (arg == "--log") {
      options.requestLogFile = value();
    } else if (arg == "--api-key") {
      options.loggerApiKey = value();
    } else if (arg == "--sign") {
      const std::string file = value();
      std::ifstream in(file, std::ios::binary);
      std::ostringstream key;
      key << in.rdbuf();
      if (!in) {
        std::cerr << "tidewell-devserver: cannot read the signing key " << file << "\n";
        return 2;
      }
      publishOptions.signingKeyPem = key.str();
    } else if (arg == "--publish") {
      std::string publication = value();
      size_t equals = publication.find('=');
      if (equals == std::string::npos || equals == 0) {
        usage();
        return 2;
      }
      publications.emplace_back(publication.substr(0, equals), publication.substr(equals + 1));
    } else if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else {
      usage();
      return 2;
    }
  }
  if (options.root.empty()) {
    usage();
    return 2;
  }
  options.accessLog = [](const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
  };

  // Wait for the stop signal on this thread; the server's threads must never see it.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    tw::DevServer server(options);
    for (const auto& [app, folder] : publications) {
      auto version = server.publish(app, folder, publishOptions);
      std::cout << "published " << folder << " as /" << version->applicationPath << " version "
                << version->versionToken << "\n";
    }
    server.start();
    std::cout << "url: " << server.origin() << "\n"
              << "ca file: " << server.caFile().string() << "\n"
              << "resolve: " << server.resolveList() << "\n";
    // A shell runs an app against this server, whatever host its tidewell.json names, with these
    // (and the CA file and resolve list above in TIDEWELL_CA_FILE and TIDEWELL_RESOLVE).
    for (const auto& host : options.hostNames) {
      std::cout << "shell: tidewell-shell APP_DIR --server " << server.origin(host) << "\n";
    }
    for (const auto& [app, folder] : publications) {
      if (auto latest = server.catalog().latest(app)) {
        std::cout << "start page: " << server.origin() << latest->startPagePath() << "\n";
      }
    }
    std::cout.flush();
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
  } catch (const std::exception& error) {
    std::cerr << "tidewell-devserver: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
