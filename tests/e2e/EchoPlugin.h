#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/container/BridgePlugin.h"

namespace tw::test {

// A plug-in for the bridge tests. "echo" answers OK with its arguments, "fail" answers ERROR,
// "stream" answers three times keeping the callback and a fourth time without; every command and
// reset is recorded (process-wide, since the container creates the plug-in).
class EchoPlugin final : public BridgePlugin {
 public:
  static constexpr const char* kClassName = "EchoPlugin";

  bool execute(const BridgeCommand& command) override {
    record().commands.push_back(command.action);
    if (command.action == "echo") {
      commandDelegate()->sendResult(BridgeResult::ok(command.arguments), command.callbackId);
    } else if (command.action == "fail") {
      commandDelegate()->sendResult(BridgeResult::error(Json{{"message", "failed on purpose"}}),
                                    command.callbackId);
    } else if (command.action == "stream") {
      for (int i = 1; i <= 3; ++i) {
        commandDelegate()->sendResult(BridgeResult::ok(i).keep(), command.callbackId);
      }
      commandDelegate()->sendResult(BridgeResult::ok("last"), command.callbackId);
    } else if (command.action.rfind("fromFrame", 0) != 0) {
      return false;
    }
    return true;
  }

  void onReset() override { ++record().resets; }

  struct Record {
    std::vector<std::string> commands;
    int resets = 0;
  };
  static Record& record() {
    static Record shared;
    return shared;
  }
};

}  // namespace tw::test
