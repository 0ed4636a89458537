/*
 * Formats a stored record as one device log line, reading the message and stack from the OTLP
 * fields first and the Brume fields second.
 */
#include "logging/TWVreloConsoleOutput.h"

#include "platform/DeviceLog.h"

namespace tw {

namespace {

// Absent when object is not an object, or the key is missing or not a string.
std::optional<std::string> textAt(const Json& object, const char* key) {
  if (!object.is_object()) {
    return std::nullopt;
  }
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

std::optional<std::string> TWVreloConsoleOutput::getMessageFromUserInfo(const Json& record) {
  if (record.is_object() && record.contains("body")) {
    if (auto text = textAt(record["body"], "stringValue")) {
      return text;
    }
  }
  // Also the fallback when body exists but has no string stringValue.
  return textAt(record, "message");
}

std::optional<std::string> TWVreloConsoleOutput::getStackFromUserInfo(const Json& record) {
  if (record.is_object() && record.contains("attributes") && record["attributes"].is_array()) {
    // The search stops at the first exception.stacktrace attribute even when its value is
    // unusable; the Brume stack is tried after that.
    for (const Json& attribute : record["attributes"]) {
      if (attribute.is_object() && textAt(attribute, "key") == "exception.stacktrace") {
        if (attribute.contains("value")) {
          if (auto text = textAt(attribute["value"], "stringValue")) {
            return text;
          }
        }
        break;
      }
    }
  }
  return textAt(record, "stack");
}

void TWVreloConsoleOutput::emitLog(const VRLLog& log) {
  const Json record = log.userInfo();
  const std::string message = getMessageFromUserInfo(record).value_or("");
  const std::optional<std::string> stack = getStackFromUserInfo(record);
  // A missing message gives empty text; for example message "x" with stack "s" gives "x : s", and
  // an empty stack gives just "x".
  std::string line = stack && !stack->empty() ? message + " : " + *stack : message;
  // The module first: a page's console line ("WebConsole") never passes for one of the shell's.
  if (!log.source().empty()) line = "[" + log.source() + "] " + line;
  deviceLog("TWLogger", line);
}

}  // namespace tw
