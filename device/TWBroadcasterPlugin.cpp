/*
 * Owns one broadcaster from initialisation and stops its emitter on destruction; a plug-in never
 * initialised stops nothing.
 */
#include "device/TWBroadcasterPlugin.h"

#include "device/TWBroadcaster.h"

namespace tw {

TWBroadcasterPlugin::~TWBroadcasterPlugin() {
  if (broadcaster_) {
    broadcaster_->destroyBroadcaster();
  }
}

void TWBroadcasterPlugin::pluginInitialize() {
  broadcaster_ = std::make_shared<TWBroadcaster>(commandDelegate());
  broadcaster_->initializeBroadcaster();
}

}  // namespace tw
