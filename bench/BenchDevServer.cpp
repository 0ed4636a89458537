/*
 * Makes a temporary folder with an HTTPS development server inside it, then points this process's
 * network settings at the server's CA file and resolve list. The destructor undoes this: it stops
 * the server, clears both settings and removes the folder.
 */
#include "bench/BenchDevServer.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/net/NetworkSettings.h"

namespace tw::bench {

namespace fs = std::filesystem;

BenchDevServer::BenchDevServer(const std::string& name, std::vector<std::string> hostNames) {
  std::string pattern = (fs::temp_directory_path() / ("tidewell-" + name + "-XXXXXX")).string();
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the folder's real name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder in " + pattern);
  folder_ = pattern;
  DevServerOptions options;
  options.root = folder_ / "server";
  options.hostNames = std::move(hostNames);
  server_ = std::make_unique<DevServer>(options);
  server_->start();
  NetworkSettings::setExtraCAFile(server_->caFile());
  NetworkSettings::setResolve(server_->resolveList());
}

BenchDevServer::~BenchDevServer() {
  server_->stop();
  NetworkSettings::setExtraCAFile(std::nullopt);
  NetworkSettings::setResolve(std::nullopt);
  std::error_code ignored;
  // Removal errors are ignored so destruction never throws.
  fs::remove_all(folder_, ignored);
}

std::string BenchDevServer::authority(const std::string& hostName) const {
  // With host "localhost" and port 8443 this gives "localhost:8443".
  return hostName + ":" + std::to_string(server_->port());
}

}  // namespace tw::bench
