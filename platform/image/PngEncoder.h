#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/image/Bitmap.h"

namespace tw {

// The bytes of a PNG file holding bitmap (8-bit RGB or RGBA, no metadata), or absent when the
// bitmap is empty, inconsistent or the encoder fails. Any thread.
std::optional<std::vector<uint8_t>> encodePng(const Bitmap& bitmap);

}  // namespace tw
