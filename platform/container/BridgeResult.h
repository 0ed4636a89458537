#pragma once

#include <string>

#include "platform/Json.h"

namespace tw {

// A plug-in's answer for one callback identifier.
struct BridgeResult {
  enum class Status {
    NoResult,  // answers without calling the page's success or error handler
    Ok,
    Error,
  };

  Status status = Status::NoResult;
  Json payload;  // null for no payload; else string, number, boolean, object or array
  bool keepCallback = false;

  static BridgeResult ok(Json payload = nullptr) { return {Status::Ok, std::move(payload), false}; }
  static BridgeResult error(Json payload = nullptr) { return {Status::Error, std::move(payload), false}; }
  static BridgeResult noResult() { return {}; }

  BridgeResult& keep(bool keepIt = true) {
    keepCallback = keepIt;
    return *this;
  }
};

}  // namespace tw
