/*
 * At plug-in start-up, fetches the cache engine, builds the pre-bundle from the shared manifest
 * parser, the DefaultHostname and DefaultApplicationURL settings and the bundle directory, and
 * registers it with the engine. Later "getManifest" commands read the shipped manifest on a
 * background thread and answer the page with it, or with an error. When no engine exists, no
 * pre-bundle is made and every "getManifest" is answered with an error.
 */
#include "cache/TWPreBundlePlugin.h"

#include "cache/TWManifestParser.h"
#include "cache/TWPreBundle.h"
#include "logging/TWLogger.h"
#include "platform/FileLocations.h"

namespace tw {

TWPreBundlePlugin::TWPreBundlePlugin(EngineGetter engineGetter) : engineGetter_(std::move(engineGetter)) {}

TWPreBundlePlugin::~TWPreBundlePlugin() = default;

void TWPreBundlePlugin::pluginInitialize() {
  // An empty getter counts the same as a getter that returns no engine.
  TWCacheEngineProtocol* engine = engineGetter_ ? engineGetter_() : nullptr;
  if (engine == nullptr) {
    if (auto* log = TWLogger::sharedInstance()) {
      log->logError(
          "Could not load pre-bundle resources: the cache engine was not created (TWCache must come first)",
          "TWPreBundle");
    }
    return;
  }
  const auto& settings = commandDelegate()->settings();
  preBundle_ = std::make_shared<TWPreBundle>(
      *engine, TWManifestParser::sharedInstance(), settings.get("DefaultHostname"),
      settings.get("DefaultApplicationURL"), FileLocations::bundleDirectory());
  preBundle_->bootstrapCacheWithPreBundle();
}

bool TWPreBundlePlugin::execute(const BridgeCommand& command) {
  // Returning false tells the bridge that this plug-in does not handle the action.
  if (command.action != "getManifest") return false;
  BridgeCommandDelegate* bridge = commandDelegate();
  // The lambda holds its own copy of the shared pointer, so the pre-bundle stays alive until the
  // read ends.
  bridge->runInBackground([bridge, preBundle = preBundle_, callbackId = command.callbackId] {
    std::optional<Json> manifest = preBundle ? preBundle->getManifest() : std::nullopt;
    if (manifest) {
      bridge->sendResult(BridgeResult::ok(std::move(*manifest)), callbackId);
    } else {
      bridge->sendResult(BridgeResult::error("Could not get manifest"), callbackId);
    }
  });
  return true;
}

}  // namespace tw
