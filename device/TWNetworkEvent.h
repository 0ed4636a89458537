#pragma once

#include <map>
#include <string>

#include "device/TWEventProtocol.h"

namespace tw {

// A network-state change: "netWorkStatus" ("netWorkOnline" / "netWorkOffline") and "netWorkType"
// ("WiFi", "WWAN", "NotReachable"), or no keys for a status the monitor cannot name.
class TWNetworkEvent final : public TWEventProtocol {
 public:
  // Copies every entry of data into the event's own dictionary.
  static TWNetworkEvent initWithNetworkData(const std::map<std::string, std::string>& data);

  // The same dictionary on every call.
  const Json& getData() const override { return data_; }

 private:
  Json data_ = Json::object();
};

}  // namespace tw
