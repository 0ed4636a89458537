#pragma once

#include "platform/container/AppConfiguration.h"

namespace tw {

// Prepares this process to run the app: its folders (bundle, data, settings) and the session
// configuration the cache downloads with. Call once, before the container starts the plug-ins.
void prepareShellProcess(const AppConfiguration& configuration);

}  // namespace tw
