#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/container/BridgePlugin.h"

namespace tw::test {

// A plug-in for the bridge tests. "echo" answers OK with its arguments, "fail" answers ERROR,
// "stream" answers three times keeping the callback and a fourth time without, "later" answers when
// the test calls answerLater(); every command and reset is recorded (process-wide, since the
// container creates the plug-in).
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
    } else if (command.action == "later") {
      record().later = {commandDelegate(), command.callbackId, command.arguments};
    } else if (command.action.rfind("fromFrame", 0) != 0) {
      return false;
    }
    return true;
  }

  void onReset() override { ++record().resets; }

  // Answers the last "later" command with its arguments.
  static void answerLater() {
    const Later& later = record().later;
    if (later.delegate) later.delegate->sendResult(BridgeResult::ok(later.arguments), later.callbackId);
  }

  struct Later {
    BridgeCommandDelegate* delegate = nullptr;
    std::string callbackId;
    Json arguments;
  };
  struct Record {
    std::vector<std::string> commands;
    int resets = 0;
    Later later;
  };
  static Record& record() {
    static Record shared;
    return shared;
  }
};

}  // namespace tw::test
