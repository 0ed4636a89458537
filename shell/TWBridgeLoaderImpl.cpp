#include "shell/TWBridgeLoaderImpl.h"

namespace tw {

namespace {
constexpr std::string_view kExternalPrefix = "external:";
}

TWBridgeLoaderImpl::TWBridgeLoaderImpl(std::shared_ptr<const URLProtocolClass> protocolClass,
                                       ProtocolRegistrar registrar, URLOpener opener)
    : protocolClass_(std::move(protocolClass)),
      registrar_(std::move(registrar)),
      opener_(std::move(opener)) {}

void TWBridgeLoaderImpl::deploy() {
  if (registrar_) registrar_(protocolClass_);
}

bool TWBridgeLoaderImpl::shouldAllowNavigation(const std::string& url, bool userInitiated) {
  if (!url.starts_with(kExternalPrefix)) return true;
  // Another program starts only on the user's own gesture in the app's page; any other "external:"
  // navigation ends here too, opening nothing.
  if (userInitiated && opener_) opener_(url.substr(kExternalPrefix.size()));
  return false;
}

}  // namespace tw
