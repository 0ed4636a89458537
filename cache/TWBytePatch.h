#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Status.h"

namespace tw {

// A byte patch: one zstd frame made in zstd's "patch from" mode, which rebuilds a file from an
// earlier version of it (the base) that the decoder reads as the frame's prefix. An edit of a few
// lines in a large bundle is a patch of a few hundred bytes.
//
// The patch comes from the app's server, so the applier assumes nothing of it: the frame must be
// one frame, declare the size the manifest gives the file, and decode within a fixed memory
// bound whatever it says. Stateless; any thread.
class TWBytePatch {
 public:
  // Neither a base nor a rebuilt file may be larger: both are held in memory while a patch is
  // applied.
  static constexpr uint64_t kMaxFileBytes = 64ull << 20;
  // What the decoder may allocate for itself (its context and tables), beside the result.
  static constexpr size_t kMaxDecoderBytes = 1u << 20;

  // The patch that rebuilds target from base (zstd's long-window "patch from" mode, level 19);
  // absent when either is larger than kMaxFileBytes or the encoder fails. The same inputs give
  // the same bytes.
  static std::optional<std::string> make(std::string_view base, std::string_view target);

  // What apply used beyond its inputs and the result.
  struct Usage {
    size_t decoderPeakBytes = 0;
  };

  // The file patch rebuilds from base, which must be exactly expectedSize bytes. Corrupt (with the
  // reason) when the patch is not one zstd frame declaring that size, does not decode against
  // base to that size, or the decoder would need more than kMaxDecoderBytes; InvalidArgument when
  // base or expectedSize is beyond kMaxFileBytes, or expectedSize is 0. Memory: the result and at
  // most kMaxDecoderBytes, whatever the patch holds.
  static Result<std::string> apply(std::string_view base, std::string_view patch, uint64_t expectedSize,
                                   Usage* usage = nullptr);
};

}  // namespace tw
