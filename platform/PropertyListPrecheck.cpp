#include "platform/PropertyListPrecheck.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tw {
namespace {

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr uint64_t kTrailerSize = 32;

// The layout of a binary list: header, objects, offset table, trailer.
class BinaryList {
 public:
  explicit BinaryList(std::string_view bytes) : bytes_(bytes) {}

  std::optional<std::string> problem(int maxDepth) {
    if (!readTrailer()) return "a binary property list whose trailer is not sound";
    for (uint64_t object = 0; object < count_; ++object) {
      if (auto problem = checkText(object)) return problem;
    }
    return checkNesting(static_cast<size_t>(maxDepth));
  }

 private:
  enum Marker : uint8_t { AsciiText = 0x5, Utf16Text = 0x6, Array = 0xA, Set = 0xC, Dictionary = 0xD };

  struct Object {
    uint8_t kind = 0;
    uint64_t length = 0;   // characters of a text, elements of a container (pairs of a dictionary)
    uint64_t payload = 0;  // where its content starts
  };

  uint64_t bigEndian(uint64_t at, unsigned size) const {
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) value = (value << 8) | static_cast<uint8_t>(bytes_[at + i]);
    return value;
  }

  bool readTrailer() {
    const uint64_t size = bytes_.size();
    if (size < kBinaryMagic.size() + kTrailerSize) return false;
    const uint64_t trailer = size - kTrailerSize;
    offsetSize_ = static_cast<uint8_t>(bytes_[trailer + 6]);
    refSize_ = static_cast<uint8_t>(bytes_[trailer + 7]);
    count_ = bigEndian(trailer + 8, 8);
    top_ = bigEndian(trailer + 16, 8);
    table_ = bigEndian(trailer + 24, 8);
    objectsEnd_ = trailer;
    return offsetSize_ >= 1 && offsetSize_ <= 8 && refSize_ >= 1 && refSize_ <= 8 && count_ >= 1 &&
           top_ < count_ && table_ >= kBinaryMagic.size() && table_ <= trailer &&
           count_ <= (trailer - table_) / offsetSize_;
  }

  // The object's marker, length and content; absent when any of it lies outside the file.
  std::optional<Object> objectAt(uint64_t index) const {
    const uint64_t at = bigEndian(table_ + index * offsetSize_, offsetSize_);
    if (at < kBinaryMagic.size() || at >= objectsEnd_) return std::nullopt;
    const auto marker = static_cast<uint8_t>(bytes_[at]);
    Object object{static_cast<uint8_t>(marker >> 4), static_cast<uint64_t>(marker & 0x0F), at + 1};
    if (object.kind != AsciiText && object.kind != Utf16Text && !isContainer(object.kind)) return object;
    if (object.length == 0x0F) {
      // The length follows as an integer object of 1, 2, 4 or 8 bytes.
      if (at + 2 > objectsEnd_) return std::nullopt;
      const auto lengthMarker = static_cast<uint8_t>(bytes_[at + 1]);
      const unsigned size = 1u << (lengthMarker & 0x0F);
      if ((lengthMarker >> 4) != 0x1 || size > 8 || at + 2 + size > objectsEnd_) return std::nullopt;
      object.length = bigEndian(at + 2, size);
      object.payload = at + 2 + size;
    }
    const uint64_t unit = object.kind == AsciiText    ? 1
                          : object.kind == Utf16Text  ? 2
                          : object.kind == Dictionary ? uint64_t{2} * refSize_
                                                      : refSize_;
    if (object.length > (objectsEnd_ - object.payload) / unit) return std::nullopt;
    return object;
  }

  static bool isContainer(uint8_t kind) { return kind == Array || kind == Set || kind == Dictionary; }

  std::optional<std::string> checkText(uint64_t index) const {
    std::optional<Object> object = objectAt(index);
    if (!object) return "a binary property list with an object outside the file";
    if (object->kind == AsciiText) {
      if (bytes_.substr(object->payload, object->length).find('\0') != std::string_view::npos) {
        return "a property list text with a NUL character";
      }
    } else if (object->kind == Utf16Text) {
      for (uint64_t i = 0; i < object->length; ++i) {
        if (bigEndian(object->payload + 2 * i, 2) == 0) return "a property list text with a NUL character";
      }
    }
    return std::nullopt;
  }

  uint64_t referenceCount(const Object& object) const {
    return object.kind == Dictionary ? 2 * object.length : object.length;
  }

  // Depth-first from the top object, without recursion; each object's depth is worked out once,
  // so lists that share objects cost no more than their size.
  std::optional<std::string> checkNesting(size_t maxDepth) const {
    enum State : uint8_t { Unseen, Open, Done };
    struct Frame {
      uint64_t index;
      Object object;
      uint64_t next = 0;
      uint64_t deepest = 0;
    };
    std::vector<State> state(count_, Unseen);
    std::vector<uint64_t> depth(count_, 0);
    std::vector<Frame> path;

    auto enter = [&](uint64_t index) -> std::optional<std::string> {
      std::optional<Object> object = objectAt(index);
      if (!object) return "a binary property list with an object outside the file";
      if (!isContainer(object->kind)) {
        state[index] = Done;
        return std::nullopt;
      }
      if (path.size() >= maxDepth) {
        return "a property list nested deeper than " + std::to_string(maxDepth) + " levels";
      }
      state[index] = Open;
      path.push_back({index, *object});
      return std::nullopt;
    };

    if (auto problem = enter(top_)) return problem;
    while (!path.empty()) {
      Frame& frame = path.back();
      if (frame.next < referenceCount(frame.object)) {
        const uint64_t child = bigEndian(frame.object.payload + frame.next * refSize_, refSize_);
        ++frame.next;
        if (child >= count_) return "a binary property list with a reference outside the file";
        if (state[child] == Open) return "a binary property list whose objects contain themselves";
        if (state[child] == Unseen) {
          if (auto problem = enter(child)) return problem;
          continue;
        }
        frame.deepest = std::max(frame.deepest, depth[child]);
        continue;
      }
      const uint64_t finished = frame.index;
      depth[finished] = frame.deepest + 1;
      state[finished] = Done;
      path.pop_back();
      if (depth[finished] > maxDepth) {
        return "a property list nested deeper than " + std::to_string(maxDepth) + " levels";
      }
      if (!path.empty()) path.back().deepest = std::max(path.back().deepest, depth[finished]);
    }
    return std::nullopt;
  }

  std::string_view bytes_;
  uint8_t offsetSize_ = 0;
  uint8_t refSize_ = 0;
  uint64_t count_ = 0;
  uint64_t top_ = 0;
  uint64_t table_ = 0;
  uint64_t objectsEnd_ = 0;
};

// XML text cannot hold a NUL at all; the nesting is counted on the container tags. Comments and
// character data are skipped as the parser skips them, so a tag inside one does not count.
std::optional<std::string> xmlProblem(std::string_view text, size_t maxDepth) {
  if (text.find('\0') != std::string_view::npos) return "a property list text with a NUL character";
  size_t depth = 0;
  for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("<!--") || rest.starts_with("<![CDATA[")) {
      at = text.find(rest[2] == '-' ? "-->" : "]]>", at);
      if (at == std::string_view::npos) break;  // unterminated: the parser refuses it
      continue;
    }
    const bool closing = rest.size() > 1 && rest[1] == '/';
    const size_t nameStart = at + 1 + (closing ? 1 : 0);
    const size_t nameEnd = std::min(text.find_first_of(" \t\r\n/>", nameStart), text.size());
    const std::string_view name = text.substr(nameStart, nameEnd - nameStart);
    if (name != "dict" && name != "array") continue;
    const size_t end = text.find('>', nameEnd);
    if (end == std::string_view::npos) break;
    if (closing) {
      if (depth > 0) --depth;
    } else if (text[end - 1] != '/' && ++depth > maxDepth) {
      return "a property list nested deeper than " + std::to_string(maxDepth) + " levels";
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> PropertyListPrecheck::problemOf(std::string_view bytes, int maxDepth) {
  const auto limit = static_cast<size_t>(maxDepth < 0 ? 0 : maxDepth);
  if (bytes.starts_with(kBinaryMagic)) return BinaryList(bytes).problem(static_cast<int>(limit));
  return xmlProblem(bytes, limit);
}

}  // namespace tw
