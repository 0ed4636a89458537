#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tw {

// XXH3-128 (xxHash), whose output is frozen across library versions, in the text form
// "xxh3-128:" followed by 32 lower-case hex digits of the canonical (big-endian) value. Far
// cheaper than MD5 (10 KB in well under a microsecond): it detects damage, it proves nothing about
// where bytes came from. Feed bytes in any number of pieces, then take the digest once. Any thread;
// one hasher per thread.
class Xxh3Hasher {
 public:
  static constexpr std::string_view kPrefix = "xxh3-128:";

  Xxh3Hasher();
  ~Xxh3Hasher();
  Xxh3Hasher(const Xxh3Hasher&) = delete;
  Xxh3Hasher& operator=(const Xxh3Hasher&) = delete;

  void update(std::string_view bytes);
  // Starts again as if nothing had been fed.
  void reset();
  // The digest text of everything fed so far.
  std::string finish() const;

  static std::string digestOf(std::string_view bytes);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tw
