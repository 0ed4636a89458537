#pragma once

#include <functional>
#include <memory>

#include "platform/net/URLProtocol.h"
#include "shell/TWBridgeLoaderEngine.h"

namespace tw {

class TWBridgeLoaderImpl final : public TWBridgeLoaderEngine {
 public:
  // Puts a protocol class at the front of every later session's protocol list.
  using ProtocolRegistrar = std::function<void(std::shared_ptr<const URLProtocolClass>)>;
  // Opens an address outside the app.
  using URLOpener = std::function<void(const std::string& url)>;

  TWBridgeLoaderImpl(std::shared_ptr<const URLProtocolClass> protocolClass, ProtocolRegistrar registrar,
                     URLOpener opener);

  void deploy() override;
  bool shouldAllowNavigation(const std::string& url, bool userInitiated) override;

 private:
  std::shared_ptr<const URLProtocolClass> protocolClass_;
  ProtocolRegistrar registrar_;
  URLOpener opener_;
};

}  // namespace tw
