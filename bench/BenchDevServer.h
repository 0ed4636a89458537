#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apps/devserver/DevServer.h"

namespace tw::bench {

// A benchmark's scratch folder and the development server on loopback (HTTPS), started, and
// trusted by this process's URL sessions: its CA is the extra CA file and every host name
// resolves to it. The folder goes, and the settings are cleared, on destruction.
class BenchDevServer {
 public:
  // The folder is "<temp>/tidewell-<name>-XXXXXX"; the server keeps its certificates below it.
  BenchDevServer(const std::string& name, std::vector<std::string> hostNames);
  ~BenchDevServer();
  BenchDevServer(const BenchDevServer&) = delete;
  BenchDevServer& operator=(const BenchDevServer&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  DevServer& server() { return *server_; }
  DevServer* operator->() { return server_.get(); }

  // "<hostName>:<port>", the authority part of the server's URLs.
  std::string authority(const std::string& hostName) const;

 private:
  std::filesystem::path folder_;
  std::unique_ptr<DevServer> server_;
};

}  // namespace tw::bench
