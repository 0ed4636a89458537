// Starts as the app would on the folders below ROOT and prints the app-instance identifier,
// so tests can show it survives a restart: probe ROOT
#include <iostream>

#include "device/TWDeviceInfo.h"
#include "platform/FileLocations.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: probe ROOT\n";
    return 2;
  }
  tw::FileLocations::overrideRoot(argv[1]);
  std::cout << tw::TWDeviceInfo::uniqueAppInstanceIdentifier(nullptr);
  return 0;
}
