#pragma once

#include <functional>
#include <memory>
#include <string>
#include <tuple>

namespace tw {

class VRLLogger;

// A factory of the pipeline's filters and outputs: makes Made(logger, tagPattern, arguments...)
// from copies of arguments, each time it is called.
template <typename Base, typename Made, typename... Arguments>
std::function<std::unique_ptr<Base>(VRLLogger& logger, const std::string& tagPattern)> vrlMakeWith(
    Arguments... arguments) {
  return
      [arguments = std::make_tuple(std::move(arguments)...)](VRLLogger& logger, const std::string& pattern) {
        return std::apply(
            [&](const auto&... values) -> std::unique_ptr<Base> {
              return std::make_unique<Made>(logger, pattern, values...);
            },
            arguments);
      };
}

}  // namespace tw
