/*
 * The base filter: it checks that the posted object holds a JSON object and wraps it, dated by the
 * logger's clock, into one log.
 */
#include "logging/pipeline/VRLFilter.h"

#include "logging/pipeline/VRLLogger.h"
#include "platform/Crypto.h"

namespace tw {

VRLFilter::VRLFilter(VRLLogger& logger, std::string tagPattern)
    : identifier_(randomUUID()), tagPattern_(std::move(tagPattern)), logger_(logger) {}

VRLLogStore& VRLFilter::logStore() const { return logger_.logStore(); }

std::vector<VRLLog> VRLFilter::logsWithObject(const std::any& object, const std::string& tag,
                                              const std::optional<std::string>& captured) {
  (void)captured;
  // The pointer form of any_cast gives null when object holds anything but Json; arrays, strings
  // and numbers give no log either.
  const Json* dictionary = std::any_cast<Json>(&object);
  if (!dictionary || !dictionary->is_object()) {
    return {};
  }
  return {VRLLog(tag, logger_.currentDate(), *dictionary)};
}

}  // namespace tw
