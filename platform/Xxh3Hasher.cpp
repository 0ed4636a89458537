/*
 * Wraps xxHash's streaming XXH3-128 state behind a private State, and renders any 128-bit result,
 * streamed or one-shot, as the prefixed hex text.
 */
#include "platform/Xxh3Hasher.h"

#include <xxhash.h>

#include <stdexcept>

namespace tw {

namespace {

std::string textOf(const XXH128_hash_t& hash) {
  XXH128_canonical_t canonical;
  // The canonical form lays the bytes out big-endian, so the text is the same on every machine.
  XXH128_canonicalFromHash(&canonical, hash);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(Xxh3Hasher::kPrefix);
  text.reserve(text.size() + 2 * sizeof canonical.digest);
  for (unsigned char byte : canonical.digest) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0x0f]);
  }
  return text;
}

}  // namespace

struct Xxh3Hasher::State {
  XXH3_state_t* xxh = XXH3_createState();
  ~State() { XXH3_freeState(xxh); }
};

Xxh3Hasher::Xxh3Hasher() : state_(std::make_unique<State>()) {
  // XXH3_createState gives null when memory runs out; reset then readies the new state for its
  // first update.
  if (!state_->xxh) throw std::bad_alloc();
  reset();
}

Xxh3Hasher::~Xxh3Hasher() = default;

void Xxh3Hasher::update(std::string_view bytes) {
  if (!bytes.empty()) XXH3_128bits_update(state_->xxh, bytes.data(), bytes.size());
}

void Xxh3Hasher::reset() { XXH3_128bits_reset(state_->xxh); }

std::string Xxh3Hasher::finish() const { return textOf(XXH3_128bits_digest(state_->xxh)); }

std::string Xxh3Hasher::digestOf(std::string_view bytes) {
  return textOf(XXH3_128bits(bytes.data(), bytes.size()));
}

}  // namespace tw
