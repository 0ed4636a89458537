#pragma once

#include <memory>
#include <string>

#include "logging/pipeline/VRLBufferedOutputOptions.h"
#include "platform/net/URLSessionConfiguration.h"

namespace tw {

class TWDeviceInfo;

// What a TWVreloServerOutput sends to and with.
struct TWVreloServerOutputOptions {
  std::string hostname;
  std::string applicationUrl;
  // Required.
  std::shared_ptr<TWDeviceInfo> deviceInfo;
  // The output's session is made from it, one connection per host.
  URLSessionConfigurationSource sessionConfiguration;
  VRLBufferedOutputOptions buffered;
};

}  // namespace tw
