#pragma once

#include <optional>

#include "platform/Json.h"

namespace tw {

// A copy of base with every entry of dictionary added whose key base lacks: on equal keys base
// wins. An absent (or non-object) dictionary leaves the copy of base. Named after its first use,
// where base is the device information merged into error records.
Json mergeDictionary(const std::optional<Json>& dictionary, const Json& base);

}  // namespace tw
