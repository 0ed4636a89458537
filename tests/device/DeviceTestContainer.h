#pragma once

#include <memory>
#include <vector>

#include "device/DevicePlugins.h"
#include "platform/DeviceFacts.h"
#include "platform/Reachability.h"
#include "platform/RunLoop.h"
#include "platform/container/ContainerPlugins.h"
#include "platform/container/HeadlessContainer.h"
#include "tests/test_util/FakeDeviceFacts.h"
#include "tests/test_util/ManualRunLoop.h"
#include "tests/test_util/ScriptableReachability.h"
#include "tests/test_util/TempFileLocations.h"

namespace tw::test {

// A headless container with the device plug-ins and the container's own ones registered, on a
// manual main loop, scriptable reachability, fixed device facts and temp folders.
class DeviceTestContainer {
 public:
  DeviceTestContainer() {
    RunLoop::setMain(loop);
    Reachability::setCurrent(reachability);
    DeviceFacts::setCurrent(facts);
  }
  ~DeviceTestContainer() {
    container.reset();
    DeviceFacts::setCurrent(nullptr);
    Reachability::setCurrent(nullptr);
    RunLoop::setMain(nullptr);
  }

  // Writes the app's configuration file with plugins (all loaded at start-up), preferences and
  // the app's version and build (empty: left out), loads it as the shell does, and starts the
  // container on it.
  HeadlessContainer& start(const std::vector<std::string>& services, const Json& preferences = Json::object(),
                           const std::string& version = "", const std::string& build = "") {
    Json file = {{"id", "test.app"}, {"preferences", preferences}, {"plugins", Json::array()}};
    if (!version.empty()) {
      file["version"] = version;
    }
    if (!build.empty()) {
      file["build"] = build;
    }
    for (const auto& service : services) {
      const std::string className = service == "NetworkStatus" ? "NetworkInformationPlugin" : service;
      file["plugins"].push_back({{"service", service}, {"class", className}, {"onload", true}});
    }
    locations.root().write(std::filesystem::path("bundle") / AppConfiguration::kFileName, file.dump());
    PluginRegistry registry;
    registerContainerPlugins(registry);
    registerDevicePlugins(registry);
    container =
        std::make_unique<HeadlessContainer>(AppConfiguration::load(locations.bundle()), std::move(registry));
    container->start();
    return *container;
  }

  void change(ConnectionType type) {
    reachability->set(type);
    loop->runUntilIdle();
  }

  TempFileLocations locations;
  std::shared_ptr<ManualRunLoop> loop = std::make_shared<ManualRunLoop>();
  std::shared_ptr<ScriptableReachability> reachability = std::make_shared<ScriptableReachability>();
  std::shared_ptr<FakeDeviceFacts> facts = std::make_shared<FakeDeviceFacts>();
  std::unique_ptr<HeadlessContainer> container;
};

}  // namespace tw::test
