#pragma once

#include <nlohmann/json.hpp>

namespace tw {

// The JSON value used for plug-in arguments and payloads, dictionaries and records.
using Json = nlohmann::json;

}  // namespace tw
