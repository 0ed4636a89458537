/*
 * Gives each output a random identifier, which the logger uses to key the output and its tag
 * pattern.
 */
#include "logging/pipeline/VRLOutput.h"

#include "logging/pipeline/VRLLogger.h"
#include "platform/Crypto.h"

namespace tw {

VRLOutput::VRLOutput(VRLLogger& logger, std::string tagPattern)
    : identifier_(randomUUID()), tagPattern_(std::move(tagPattern)), logger_(logger) {}

VRLLogStore& VRLOutput::logStore() const { return logger_.logStore(); }

}  // namespace tw
