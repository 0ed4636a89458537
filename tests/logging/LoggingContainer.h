#pragma once

#include <memory>
#include <string>

#include "logging/TWLogger.h"
#include "logging/TWLoggerPlugin.h"
#include "platform/container/ContainerPlugins.h"
#include "platform/container/HeadlessContainer.h"
#include "tests/logging/pipeline/PipelineTestSupport.h"
#include "tests/test_util/TestDevServer.h"

namespace tw::testing {

// The header the logging plug-in's session configuration adds to every request it makes.
inline constexpr const char* kLoggingSessionHeader = "X-Logging-Session";

// A headless container of the app "LogApp" on the dev server with the logger plug-in (and the
// network status plug-in when asked), started and run until idle: from here on the shared logger
// exists. preferences are added to the host name and application.
inline std::unique_ptr<HeadlessContainer> startLoggingContainer(MainLoopFixture& main, TestDevServer& server,
                                                                const std::string& id, Json preferences,
                                                                bool withNetworkStatus = false) {
  preferences["DefaultHostname"] = "app.test:" + std::to_string(server->port());
  preferences["DefaultApplicationURL"] = "LogApp";
  Json plugins = Json::array();
  if (withNetworkStatus) {
    plugins.push_back(
        {{"service", "NetworkStatus"}, {"class", "NetworkInformationPlugin"}, {"onload", true}});
  }
  plugins.push_back({{"service", "TWLoggerPlugin"}, {"onload", true}});
  PluginRegistry registry;
  if (withNetworkStatus) registerContainerPlugins(registry);
  registerLoggingPlugins(registry, [] {
    URLSessionConfiguration configuration;
    configuration.additionalHeaders = {{kLoggingSessionHeader, "given"}};
    return configuration;
  });
  auto container = std::make_unique<HeadlessContainer>(
      AppConfiguration::parse(Json{{"id", id}, {"preferences", preferences}, {"plugins", plugins}}.dump(),
                              "tidewell.json"),
      std::move(registry));
  container->start();
  main.loop().runUntilIdle();
  return container;
}

}  // namespace tw::testing
