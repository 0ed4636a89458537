#include "apps/shell/ShellProcess.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cache/TWNativeCache.h"
#include "logging/TWLogger.h"
#include "net/TWHTTPFactory.h"
#include "platform/BrokenPipes.h"
#include "platform/FileLocations.h"

namespace tw {

void prepareShellProcess(const AppConfiguration& configuration) {
  ignoreBrokenPipeSignals();
  FileLocations::configure(configuration.id, configuration.folder);
  // The cache downloads with the shell's default headers, straight from the network: its requests
  // must not be answered by the in-process protocols, which serve from the very cache they fill.
  TWNativeCacheSettings::setDefaultSessionConfigurationSource([] {
    URLSessionConfiguration downloads = TWHTTPFactory::ephemeralConfiguration();
    downloads.protocolClasses.clear();
    return downloads;
  });
}

void endShellProcess(int status) {
  // What the app logged up to its end is on its way to the log store: let it reach the file.
  if (TWLogger* logger = TWLogger::sharedInstance()) {
    if (auto engine = logger->loggerEngine()) engine->waitUntilStored();
  }
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace tw
