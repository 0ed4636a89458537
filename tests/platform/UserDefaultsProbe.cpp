// A separate process reading or writing a user-defaults file, so tests can show that values
// survive a restart: probe FILE get KEY | probe FILE set KEY JSON
#include <iostream>
#include <string>

#include "platform/UserDefaults.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::cerr << "usage: probe FILE get KEY | probe FILE set KEY JSON\n";
    return 2;
  }
  tw::UserDefaults defaults(argv[1]);
  const std::string command = argv[2];
  if (command == "get" && argc == 4) {
    const auto value = defaults.objectForKey(argv[3]);
    std::cout << (value ? value->dump() : "absent");
    return 0;
  }
  if (command == "set" && argc == 5) {
    return defaults.setObject(argv[3], tw::Json::parse(argv[4])) ? 0 : 1;
  }
  return 2;
}
