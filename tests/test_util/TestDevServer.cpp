/*
 * Starts a DevServer in the test's scratch folder for app.test and other.test. It points this
 * process's network settings at the server's CA file and resolve list. Destruction stops the
 * server and clears both settings.
 */
#include "tests/test_util/TestDevServer.h"

#include "platform/net/NetworkSettings.h"

namespace tw {

TestDevServer::TestDevServer() {
  DevServerOptions options;
  options.root = folder_.path() / "devserver";
  options.hostNames = {"app.test", "other.test"};
  server_ = std::make_unique<DevServer>(options);
  server_->start();
  NetworkSettings::setExtraCAFile(server_->caFile());
  NetworkSettings::setResolve(server_->resolveList());
}

TestDevServer::~TestDevServer() {
  server_->stop();
  // nullopt removes the extra CA and the resolve overrides.
  NetworkSettings::setExtraCAFile(std::nullopt);
  NetworkSettings::setResolve(std::nullopt);
}

std::string TestDevServer::url(const std::string& pathAndQuery, const std::string& host) const {
  // origin(host) supplies scheme, host and port. The path and query are appended as given.
  return server_->origin(host) + pathAndQuery;
}

}  // namespace tw
