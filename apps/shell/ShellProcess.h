#pragma once

#include "platform/container/AppConfiguration.h"

namespace tw {

// Prepares this process to run the app: broken pipes (a peer gone) fail their writes instead of
// ending the process, its folders (bundle, data, settings) and the session configuration the cache
// downloads with. Call once, before the container starts the plug-ins.
void prepareShellProcess(const AppConfiguration& configuration);

// Ends the process once the app's loop has ended and its window is gone. The shared objects (the
// logger, the cache engine, the main loop) live until the process ends, and threads they started
// (downloads being cancelled, the log store's queue) may still run: destroying those objects at
// exit would pull them from under those threads. Every state that must survive is already on disk
// (settings, the cache manifest) or is waited for here (the log store's writes), so the process
// ends without static destructors.
[[noreturn]] void endShellProcess(int status);

}  // namespace tw
