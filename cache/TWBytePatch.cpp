/*
 * Makes and applies zstd byte patches. make compresses target with base referenced as a prefix, at
 * level 19 with long-distance matching and a window sized to both inputs. apply first checks that
 * the patch is exactly one frame declaring the expected size. Then it decodes with a context whose
 * allocations all go through a DecoderBudget, so a decoder that would need more than
 * kMaxDecoderBytes fails instead of growing. The peak it used is reported through Usage.
 */
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_createDCtx_advanced: the decoder's allocations, bounded
#include "cache/TWBytePatch.h"

#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tw {
namespace {

constexpr int kLevel = 19;
// The window spans the base and the new file; 2^27 covers two files of kMaxFileBytes.
constexpr int kMaxWindowLog = 27;
// 2^27 is 134,217,728 bytes, exactly twice 64 MiB, so the largest base plus the largest target
// still fit one window.
static_assert((uint64_t{1} << kMaxWindowLog) >= 2 * TWBytePatch::kMaxFileBytes);

// The decoder allocates through this: a block beyond the budget is refused, and decoding fails
// instead of growing.
struct DecoderBudget {
  size_t limit = TWBytePatch::kMaxDecoderBytes;
  size_t used = 0;
  size_t peak = 0;
};

// Each block carries its size in front of it, so it can be given back to the budget.
constexpr size_t kHeader = alignof(std::max_align_t);

void* allocateWithin(void* opaque, size_t size) {
  auto* budget = static_cast<DecoderBudget*>(opaque);
  // used only grows after this check passes, so it never exceeds limit and the subtraction cannot
  // wrap. With limit 1,048,576 and used 1,000,000, a 50,000-byte request is refused because only
  // 48,576 remain.
  if (size > budget->limit - budget->used) return nullptr;
  // The header is alignof(max_align_t) wide, so the pointer handed to zstd keeps the alignment
  // malloc gave the block.
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof size);
  budget->used += size;
  budget->peak = std::max(budget->peak, budget->used);
  return block + kHeader;
}

// Only blocks from allocateWithin may come here: the size is read back from their header and
// returned to the budget.
void freeWithin(void* opaque, void* address) {
  if (!address) return;
  auto* budget = static_cast<DecoderBudget*>(opaque);
  auto* block = static_cast<unsigned char*>(address) - kHeader;
  size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  budget->used -= size;
  std::free(block);
}

struct CCtxDeleter {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct DCtxDeleter {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// The smallest log, from ZSTD_WINDOWLOG_MIN up, whose window covers bytes, capped at
// kMaxWindowLog. For 3,000,000 bytes it is 22, since 2^21 = 2,097,152 is too small and 2^22 =
// 4,194,304 is enough.
int windowLogFor(uint64_t bytes) {
  int log = ZSTD_WINDOWLOG_MIN;
  while (log < kMaxWindowLog && (uint64_t{1} << log) < bytes) ++log;
  return log;
}

std::string zstdError(size_t code) { return ZSTD_getErrorName(code); }

}  // namespace

std::optional<std::string> TWBytePatch::make(std::string_view base, std::string_view target) {
  if (base.size() > kMaxFileBytes || target.size() > kMaxFileBytes) return std::nullopt;
  std::unique_ptr<ZSTD_CCtx, CCtxDeleter> context(ZSTD_createCCtx());
  if (!context) return std::nullopt;
  ZSTD_CCtx* cctx = context.get();
  // The && chain stops at the first failing call. The content-size flag lets apply read the
  // rebuilt size from the frame header. The prefix refers to base's bytes, so base must stay valid
  // through compress2 below.
  const bool configured = !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kLevel)) &&
                          !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1)) &&
                          !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog,
                                                               windowLogFor(base.size() + target.size()))) &&
                          !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1)) &&
                          !ZSTD_isError(ZSTD_CCtx_refPrefix(cctx, base.data(), base.size()));
  if (!configured) return std::nullopt;
  // ZSTD_compressBound is the worst-case output size, so one compress2 call always has room; the
  // string is then cut to what was written.
  std::string patch(ZSTD_compressBound(target.size()), '\0');
  const size_t written = ZSTD_compress2(cctx, patch.data(), patch.size(), target.data(), target.size());
  if (ZSTD_isError(written)) return std::nullopt;
  patch.resize(written);
  return patch;
}

Result<std::string> TWBytePatch::apply(std::string_view base, std::string_view patch, uint64_t expectedSize,
                                       Usage* usage) {
  // An expectedSize of 0 is refused, as is any size beyond kMaxFileBytes for the result or for
  // base.
  if (expectedSize == 0 || expectedSize > kMaxFileBytes || base.size() > kMaxFileBytes) {
    return Status::invalidArgument("only files of 1 byte to " + std::to_string(kMaxFileBytes) +
                                   " bytes are patched");
  }
  // One frame, nothing after it, declaring the size the manifest gives.
  const size_t frameSize = ZSTD_findFrameCompressedSize(patch.data(), patch.size());
  // A size other than the whole patch means trailing bytes or a second frame follow, and the patch
  // is refused.
  if (ZSTD_isError(frameSize) || frameSize != patch.size()) {
    return Status::corrupt("the patch is not one zstd frame");
  }
  const unsigned long long declared = ZSTD_getFrameContentSize(patch.data(), patch.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR || declared == ZSTD_CONTENTSIZE_UNKNOWN) {
    return Status::corrupt("the patch does not say what size it rebuilds");
  }
  // The output buffer is sized from expectedSize, so the frame's declared size must match it
  // before anything is allocated.
  if (declared != expectedSize) {
    return Status::corrupt("the patch rebuilds " + std::to_string(declared) + " bytes, not the " +
                           std::to_string(expectedSize) + " of the file");
  }

  // budget is declared outside the inner block so that the context, destroyed at the block's end,
  // still frees through a live budget. Reading peak afterwards then covers the whole decode.
  DecoderBudget budget;
  Status failure;
  std::string rebuilt;
  {
    const ZSTD_customMem memory = {allocateWithin, freeWithin, &budget};
    // Every allocation of the context, including the context itself, goes through allocateWithin.
    // A null context means the budget refused it.
    std::unique_ptr<ZSTD_DCtx, DCtxDeleter> context(ZSTD_createDCtx_advanced(memory));
    if (!context) {
      failure =
          Status::corrupt("the patch decoder does not fit in " + std::to_string(kMaxDecoderBytes) + " bytes");
    } else if (const size_t set = ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, kMaxWindowLog);
               ZSTD_isError(set)) {
      failure = Status::corrupt("the patch decoder cannot be set up: " + zstdError(set));
    } else if (const size_t referenced = ZSTD_DCtx_refPrefix(context.get(), base.data(), base.size());
               ZSTD_isError(referenced)) {
      failure = Status::corrupt("the base file cannot be used: " + zstdError(referenced));
    } else {
      // Decoded in one call into the result itself: the decoder keeps no window of its own.
      rebuilt.resize(expectedSize);
      // Output goes straight into rebuilt, which is sized to expectedSize. A frame that would
      // produce more bytes than that makes this call return an error.
      const size_t got =
          ZSTD_decompressDCtx(context.get(), rebuilt.data(), rebuilt.size(), patch.data(), patch.size());
      if (ZSTD_isError(got)) {
        failure = Status::corrupt("the patch does not apply: " + zstdError(got));
      } else if (got != expectedSize) {
        failure = Status::corrupt("the patch rebuilt " + std::to_string(got) + " bytes, not " +
                                  std::to_string(expectedSize));
      }
    }
  }
  // Peak use is reported on failure as well as on success.
  if (usage) usage->decoderPeakBytes = budget.peak;
  if (!failure.isOk()) return failure;
  return rebuilt;
}

}  // namespace tw
