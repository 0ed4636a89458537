#pragma once

#include <string>

#include "apps/devserver/DevServer.h"
#include "tests/test_util/TempDir.h"

namespace tw {

// A development server on loopback for one test, trusted by this process's URL sessions: its CA
// is the extra CA file and "app.test" and "other.test" (and "localhost") resolve to it. The
// settings are cleared again on destruction.
class TestDevServer {
 public:
  TestDevServer();
  ~TestDevServer();
  TestDevServer(const TestDevServer&) = delete;
  TestDevServer& operator=(const TestDevServer&) = delete;

  DevServer& server() { return *server_; }
  DevServer* operator->() { return server_.get(); }

  // "https://<host>:<port><pathAndQuery>".
  std::string url(const std::string& pathAndQuery, const std::string& host = "app.test") const;

  // A scratch folder of the test (site folders to publish, downloads).
  const TempDir& folder() const { return folder_; }

 private:
  TempDir folder_;
  std::unique_ptr<DevServer> server_;
};

}  // namespace tw
