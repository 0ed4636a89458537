// A link opened with the app (the command line, the desktop, a later start of the shell), as the
// deep-link plug-in takes it: through its open-URL observer up to the page address it keeps for
// loading, for an app served under "tidewell" and one served over https. Whatever the link holds,
// an address it yields is on the app's own server: the scheme and host of the app's pages.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cache/TWURLParts.h"
#include "platform/NotificationCenter.h"
#include "platform/container/AppConfiguration.h"
#include "platform/container/HeadlessContainer.h"
#include "platform/container/OpenURLPlugin.h"
#include "shell/TWDeepLinks.h"
#include "shell/TWShellPlugins.h"

namespace {

constexpr const char* kHost = "apps.example.test";
constexpr const char* kMarker = "marker:";

// An app whose links are salesapp://Sales/..., with the page not ready yet, so that a link it
// takes waits as the address to load.
struct App {
  App(const char* engine, std::string scheme) : pageScheme(std::move(scheme)) {
    tw::PluginRegistry registry;
    tw::registerShellPlugins(registry);
    registry.add<tw::OpenURLPlugin>("OpenURLPlugin");
    const std::string configuration = std::string(R"({"id": "com.example.deeplinks", "urlScheme": "salesapp",
                        "startPage": "tidewell://apps.example.test/Sales/index.html",
                        "preferences": {"DefaultHostname": "apps.example.test",
                                        "DefaultApplicationURL": "Sales", "WebViewEngine": ")") +
                                      engine + R"("},
                        "plugins": [{"service": "OpenURL", "class": "OpenURLPlugin", "onload": true},
                                    {"service": "TWDeepLinks", "class": "TWDeepLinks", "onload": true}]})";
    container = std::make_unique<tw::HeadlessContainer>(
        tw::AppConfiguration::parse(configuration, "tidewell.json"), std::move(registry));
    container->start();
    plugin = dynamic_cast<tw::TWDeepLinks*>(container->getCommandInstance("TWDeepLinks"));
    if (!plugin) __builtin_trap();
  }

  // A marker in place of the address kept: whatever replaces it was made from the next link.
  void mark() const { plugin->processUrl(kMarker); }

  void checkWhatWasKept() const {
    const std::optional<std::string>& kept = plugin->pendingUrl();
    if (!kept) __builtin_trap();
    if (*kept == kMarker) return;
    const tw::TWURLParts parts = tw::TWURLParts::parse(*kept);
    if (parts.scheme != pageScheme || parts.authority != kHost) __builtin_trap();
  }

  std::string pageScheme;
  std::unique_ptr<tw::HeadlessContainer> container;
  tw::TWDeepLinks* plugin = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both observe the container's open-URL notification, as one app's plug-in does.
  static const App served("TWWKWebViewEngine", "tidewell");
  static const App web("ContainerWebViewEngine", "https");
  served.mark();
  web.mark();
  const std::string link(reinterpret_cast<const char*>(data), size);
  tw::NotificationCenter::defaultCenter().post(
      tw::Notification{tw::OpenURLPlugin::kOpenURLNotification, nullptr, link});
  served.checkWhatWasKept();
  web.checkWhatWasKept();
  return 0;
}
