#include "platform/BinaryPropertyListReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Utf8.h"

namespace tw {
namespace {

constexpr uint64_t kTrailerSize = 32;

// The layout of a binary list (header, objects, offset table, trailer), walked depth-first from
// the top object while the value is built.
class Reader {
 public:
  Reader(std::string_view bytes, size_t maxDepth)
      : bytes_(bytes), maxDepth_(maxDepth), textLimit_(std::max<uint64_t>(64 * bytes.size(), 64u << 20)) {}

  Result<Json> read() {
    if (!readTrailer()) return Status::corrupt("a binary property list whose trailer is not sound");
    open_.assign(count_, false);
    Json root;
    if (!place(top_, root)) return Status::corrupt(problem_);
    while (!path_.empty()) {
      Frame& frame = path_.back();
      if (frame.next == frame.object.length) {
        open_[frame.index] = false;
        path_.pop_back();
        continue;
      }
      const uint64_t at = frame.next++;
      Json& container = *frame.container;
      if (frame.object.kind == Dictionary) {
        const uint64_t valueReference = reference(frame.object, frame.object.length + at);
        std::string key;
        if (!keyAt(reference(frame.object, at), key)) return Status::corrupt(problem_);
        auto& members = container.get_ref<Json::object_t&>();
        // Our writer gives keys sorted, so the end is the right hint (any order still reads); a key
        // given twice keeps its last value.
        auto member = members.insert_or_assign(members.end(), std::move(key), Json());
        if (!place(valueReference, member->second)) return Status::corrupt(problem_);
      } else {
        auto& elements = container.get_ref<Json::array_t&>();
        // The element stays where it is while it is filled: its siblings come after it is done.
        if (!place(reference(frame.object, at), elements.emplace_back())) return Status::corrupt(problem_);
      }
    }
    return root;
  }

 private:
  enum Kind : uint8_t {
    Simple = 0x0,  // null, booleans, fill
    Integer = 0x1,
    Real = 0x2,
    Date = 0x3,
    Data = 0x4,
    AsciiText = 0x5,
    Utf16Text = 0x6,
    Uid = 0x8,
    Array = 0xA,
    Set = 0xC,
    Dictionary = 0xD,
  };

  struct Object {
    uint8_t kind = 0;
    uint8_t info = 0;      // the marker's low half
    uint64_t length = 0;   // characters of a text, elements of a container (pairs of a dictionary)
    uint64_t payload = 0;  // where its content starts
  };

  // A container being filled.
  struct Frame {
    uint64_t index;
    Object object;
    Json* container;
    uint64_t next;
  };

  bool fail(std::string problem) {
    problem_ = std::move(problem);
    return false;
  }

  uint64_t bigEndian(uint64_t at, unsigned size) const {
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) value = (value << 8) | static_cast<uint8_t>(bytes_[at + i]);
    return value;
  }

  bool readTrailer() {
    const uint64_t size = bytes_.size();
    if (size < BinaryPropertyListReader::kMagic.size() + kTrailerSize) return false;
    const uint64_t trailer = size - kTrailerSize;
    offsetSize_ = static_cast<uint8_t>(bytes_[trailer + 6]);
    refSize_ = static_cast<uint8_t>(bytes_[trailer + 7]);
    count_ = bigEndian(trailer + 8, 8);
    top_ = bigEndian(trailer + 16, 8);
    table_ = bigEndian(trailer + 24, 8);
    objectsEnd_ = trailer;
    return offsetSize_ >= 1 && offsetSize_ <= 8 && refSize_ >= 1 && refSize_ <= 8 && count_ >= 1 &&
           top_ < count_ && table_ >= BinaryPropertyListReader::kMagic.size() && table_ <= trailer &&
           count_ <= (trailer - table_) / offsetSize_;
  }

  // The object's marker, length and content; absent when any of it lies outside the file.
  bool objectAt(uint64_t index, Object& object) {
    const uint64_t at = bigEndian(table_ + index * offsetSize_, offsetSize_);
    if (at < BinaryPropertyListReader::kMagic.size() || at >= objectsEnd_) return fail(kOutside);
    const auto marker = static_cast<uint8_t>(bytes_[at]);
    object = {static_cast<uint8_t>(marker >> 4), static_cast<uint8_t>(marker & 0x0F), marker & 0x0Fu, at + 1};
    uint64_t unit = 0;
    switch (object.kind) {
      case Integer:
        // 1, 2, 4 and 8 bytes; 16-byte integers are read by their low 8 bytes.
        if (object.info > 4) return fail("a binary property list integer of no known size");
        unit = uint64_t{1} << object.info;
        object.length = 1;
        break;
      case Real:
        if (object.info != 2 && object.info != 3) return fail("a binary property list real of no known size");
        unit = uint64_t{1} << object.info;
        object.length = 1;
        break;
      case AsciiText:
        unit = 1;
        break;
      case Utf16Text:
        unit = 2;
        break;
      case Array:
      case Set:
        unit = refSize_;
        break;
      case Dictionary:
        unit = uint64_t{2} * refSize_;
        break;
      default:
        return true;
    }
    if (object.kind != Integer && object.kind != Real && object.info == 0x0F) {
      // The length follows as an integer object of 1, 2, 4 or 8 bytes.
      if (at + 2 > objectsEnd_) return fail(kOutside);
      const auto lengthMarker = static_cast<uint8_t>(bytes_[at + 1]);
      const unsigned size = 1u << (lengthMarker & 0x0F);
      if ((lengthMarker >> 4) != Integer || size > 8 || at + 2 + size > objectsEnd_) return fail(kOutside);
      object.length = bigEndian(at + 2, size);
      object.payload = at + 2 + size;
    }
    if (object.length > (objectsEnd_ - object.payload) / unit) return fail(kOutside);
    return true;
  }

  uint64_t reference(const Object& container, uint64_t slot) const {
    return bigEndian(container.payload + slot * refSize_, refSize_);
  }

  // Puts the value of object index into out; a container is left empty, to be filled from path_.
  bool place(uint64_t index, Json& out) {
    if (index >= count_) return fail("a binary property list with a reference outside the file");
    // Each value takes at least a byte of references, unless containers are shared; then they are
    // read once for each reference, and a few bytes could otherwise nest into billions of values.
    if (++values_ > bytes_.size())
      return fail("a binary property list whose shared containers expand too far");
    Object object;
    if (!objectAt(index, object)) return false;
    const char* payload = bytes_.data() + object.payload;
    switch (object.kind) {
      case Simple:
        if (object.info != 0x8 && object.info != 0x9) return fail("a property list value with no JSON form");
        out = object.info == 0x9;
        return true;
      case Integer: {
        // 1, 2 and 4-byte integers are unsigned; the 8 bytes (the last 8 of 16) are a signed pattern.
        const unsigned size = 1u << object.info;
        out = static_cast<int64_t>(bigEndian(object.payload + (size > 8 ? size - 8 : 0), std::min(size, 8u)));
        return true;
      }
      case Real:
        if (object.info == 2) {
          const auto bits = static_cast<uint32_t>(bigEndian(object.payload, 4));
          float number = 0;
          std::memcpy(&number, &bits, sizeof number);
          out = static_cast<double>(number);
        } else {
          const uint64_t bits = bigEndian(object.payload, 8);
          double number = 0;
          std::memcpy(&number, &bits, sizeof number);
          out = number;
        }
        return true;
      case AsciiText:
      case Utf16Text: {
        std::string text;
        if (!textOf(object, payload, text)) return false;
        out = std::move(text);
        return true;
      }
      case Array:
      case Set:
      case Dictionary:
        if (open_[index]) return fail("a binary property list whose objects contain themselves");
        if (path_.size() >= maxDepth_) {
          return fail("a property list nested deeper than " + std::to_string(maxDepth_) + " levels");
        }
        if (object.kind == Dictionary) {
          out = Json::object();
        } else {
          out = Json::array();
          out.get_ref<Json::array_t&>().reserve(std::min(object.length, bytes_.size() - values_));
        }
        open_[index] = true;
        path_.push_back({index, object, &out, 0});
        return true;
      case Date:
        return fail("a property list date, which has no JSON form");
      case Data:
        return fail("property list data, which has no JSON form");
      case Uid:
        return fail("a property list UID, which has no JSON form");
      default:
        return fail("a binary property list object of no known kind");
    }
  }

  bool keyAt(uint64_t index, std::string& key) {
    if (index >= count_) return fail("a binary property list with a reference outside the file");
    Object object;
    if (!objectAt(index, object)) return false;
    if (object.kind != AsciiText && object.kind != Utf16Text) {
      return fail("a property list dictionary key that is not a text");
    }
    return textOf(object, bytes_.data() + object.payload, key);
  }

  bool textOf(const Object& object, const char* payload, std::string& text) {
    // A shared text is copied for each reference: a long one referred to from everywhere would
    // otherwise fill the memory from a small file. Counted at its most, before it is made.
    const uint64_t most = object.kind == AsciiText ? object.length : 3 * object.length;
    if (most > textLimit_ - textBytes_)
      return fail("a binary property list whose shared texts expand too far");
    textBytes_ += most;
    if (object.kind == AsciiText) {
      if (std::memchr(payload, 0, object.length)) return fail(kNulInText);
      text.assign(payload, object.length);
      return true;
    }
    text.reserve(object.length * 3);
    for (uint64_t i = 0; i < object.length; ++i) {
      auto code = static_cast<char32_t>(bigEndian(object.payload + 2 * i, 2));
      if (code == 0) return fail(kNulInText);
      if (code >= 0xD800 && code <= 0xDFFF) {
        const uint32_t low = i + 1 < object.length ? bigEndian(object.payload + 2 * (i + 1), 2) : 0;
        // libplist drops an unpaired surrogate (and at times the pair after it): a text that lost
        // characters would name something else, so such texts are refused.
        if (code > 0xDBFF || low < 0xDC00 || low > 0xDFFF) {
          return fail("a property list text with an unpaired UTF-16 surrogate");
        }
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
      appendUtf8(text, code);
    }
    return true;
  }

  static constexpr const char* kOutside = "a binary property list with an object outside the file";
  static constexpr const char* kNulInText = "a property list text with a NUL character";

  std::string_view bytes_;
  size_t maxDepth_;
  uint8_t offsetSize_ = 0;
  uint8_t refSize_ = 0;
  uint64_t count_ = 0;
  uint64_t top_ = 0;
  uint64_t table_ = 0;
  uint64_t objectsEnd_ = 0;

  std::vector<bool> open_;  // containers on path_, which a reference must not lead back to
  std::vector<Frame> path_;
  uint64_t values_ = 0;
  const uint64_t textLimit_;  // bytes of text in the value, counted as textOf does
  uint64_t textBytes_ = 0;
  std::string problem_;
};

}  // namespace

Result<Json> BinaryPropertyListReader::read(std::string_view bytes, int maxDepth) {
  if (!isBinary(bytes)) return Status::corrupt("not a binary property list");
  return Reader(bytes, static_cast<size_t>(std::max(maxDepth, 0))).read();
}

}  // namespace tw
