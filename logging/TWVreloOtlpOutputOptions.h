#pragma once

#include <memory>
#include <string>

#include "logging/pipeline/VRLBufferedOutputOptions.h"
#include "logging/pipeline/VRLLogStore.h"
#include "platform/net/URLSessionConfiguration.h"

namespace tw {

class TWApiKeyManager;
class TWApplicationInfoProtocol;
class TWDeviceInfo;

// What a TWVreloOtlpOutput sends to and with.
struct TWVreloOtlpOutputOptions {
  std::string applicationUrl;
  std::string hostname;
  std::string userAgent;
  // "tidewell.app.key", "tidewell.env.key" and "tidewell.tenant.key" of every request's resource.
  std::string applicationKey;
  std::string environmentKey;
  std::string tenantKey;
  std::shared_ptr<TWApplicationInfoProtocol> applicationInfo;
  std::shared_ptr<TWDeviceInfo> deviceInfo;
  std::shared_ptr<TWApiKeyManager> apiKeyManager;
  // The full URL of another OTLP endpoint, such as a collector (it never gets the app server's API
  // key); empty for "https://<host>/<app>/v1/logs".
  std::string endpointUrl;
  // "OtlpHeaders": "name=value,..." sent to endpointUrl only, such as the collector's credential.
  std::string headers;
  // "legacy" (also when empty) or "current".
  std::string payloadFormat;
  // "gzip" or "none" (also when empty).
  std::string compression;
  // The most logs and bytes the store keeps for the output (0: unbounded).
  VRLStoreLimits storeLimits = VRLBufferedOutputOptions{}.storeLimits;
  // The output's session is made from it, one connection per host.
  URLSessionConfigurationSource sessionConfiguration;
};

}  // namespace tw
