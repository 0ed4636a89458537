#include "platform/PropertyListBuilder.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace tw {

void PropertyListBuilder::beginDictionary() { items_.push_back({Kind::BeginDictionary, 0, 0}); }

void PropertyListBuilder::beginArray() { items_.push_back({Kind::BeginArray, 0, 0}); }

void PropertyListBuilder::end() { items_.push_back({Kind::End, 0, 0}); }

void PropertyListBuilder::key(std::string_view name) { addText(Kind::Key, name); }

void PropertyListBuilder::string(std::string_view text) { addText(Kind::String, text); }

void PropertyListBuilder::integer(int64_t value) {
  items_.push_back({Kind::Integer, 0, static_cast<uint64_t>(value)});
}

void PropertyListBuilder::boolean(bool value) { items_.push_back({Kind::Boolean, 0, value ? 1u : 0u}); }

void PropertyListBuilder::value(const Json& json) {
  if (json.is_object()) {
    beginDictionary();
    for (const auto& [name, member] : json.items()) {
      key(name);
      value(member);
    }
    end();
  } else if (json.is_array()) {
    beginArray();
    for (const auto& element : json) value(element);
    end();
  } else if (json.is_string()) {
    string(json.get_ref<const std::string&>());
  } else if (json.is_boolean()) {
    boolean(json.get<bool>());
  } else if (json.is_number_integer()) {
    integer(json.get<int64_t>());
  } else {
    addText(Kind::String, std::string_view("\0", 1));
  }
}

void PropertyListBuilder::addText(Kind kind, std::string_view text) {
  // No text of a property list comes near 4 GiB; one that did would be cut short, so it is
  // recorded as a NUL, which makes the list unwritable instead.
  if (text.size() > std::numeric_limits<uint32_t>::max()) text = std::string_view("\0", 1);
  items_.push_back({kind, static_cast<uint32_t>(text.size()), text_.size()});
  text_.append(text);
}

namespace {

// Where the values of the list stand: the object each container or scalar became, and what a
// container refers to. Shared by both forms, so they agree on what a valid list is.
struct ParsedList {
  enum class Kind : uint8_t { String, Integer, Boolean, Array, Dictionary };
  struct Object {
    Kind kind;
    uint32_t count = 0;     // elements, or members of a dictionary
    uint64_t value = 0;     // an integer's bits, a boolean; where a container's references start
    std::string_view text;  // a string's
  };

  std::vector<Object> objects;
  // References of the containers: an array's elements; a dictionary's keys, then its values.
  std::vector<uint32_t> references;
  uint32_t top = 0;
};

// UTF-16 code units of text when it is UTF-8 with at least one character beyond ASCII; absent
// when it is ASCII or not UTF-8 (then it is written as 8-bit text, byte for byte).
std::optional<std::u16string> utf16Of(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::nullopt;
  }
  std::u16string units;
  units.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    uint32_t code = 0;
    size_t length = 0;
    if (lead < 0x80) {
      code = lead;
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      code = lead & 0x1Fu;
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      code = lead & 0x0Fu;
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      code = lead & 0x07u;
      length = 4;
    } else {
      return std::nullopt;
    }
    if (i + length > text.size()) return std::nullopt;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return std::nullopt;
      code = (code << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
      return std::nullopt;
    if (code >= 0x10000) {
      code -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FFu)));
    } else {
      units.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return units;
}

// The smallest of 1, 2, 4 and 8 bytes that holds value.
uint8_t bytesFor(uint64_t value) {
  if (value <= 0xFF) return 1;
  if (value <= 0xFFFF) return 2;
  if (value <= 0xFFFFFFFF) return 4;
  return 8;
}

void appendBigEndian(std::string& out, uint64_t value, uint8_t size) {
  for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

void appendInteger(std::string& out, int64_t value) {
  // 1, 2 and 4-byte integers are read as unsigned, 8-byte ones as signed.
  const uint8_t size = value < 0 ? 8 : bytesFor(static_cast<uint64_t>(value));
  static constexpr uint8_t kPower[] = {0, 0, 1, 0, 2, 0, 0, 0, 3};
  out.push_back(static_cast<char>(0x10 | kPower[size]));
  appendBigEndian(out, static_cast<uint64_t>(value), size);
}

// A marker with its count: in the marker's low nibble when it fits, else as an integer after it.
void appendMarker(std::string& out, uint8_t kind, uint64_t count) {
  if (count < 0x0F) {
    out.push_back(static_cast<char>((kind << 4) | count));
  } else {
    out.push_back(static_cast<char>((kind << 4) | 0x0F));
    appendInteger(out, static_cast<int64_t>(count));
  }
}

}  // namespace

// Turns the record into objects, then bytes.
class BinaryPropertyListEncoder {
 public:
  explicit BinaryPropertyListEncoder(const PropertyListBuilder& builder) : builder_(builder) {}

  // The list's objects; absent when the record is not one whole list or holds a NUL.
  std::optional<ParsedList> parse() {
    using Kind = PropertyListBuilder::Kind;
    struct Open {
      uint32_t object;
      bool dictionary;
      size_t firstChild;  // in pending
    };
    std::vector<Open> open;
    std::vector<uint32_t> pending;  // children of the open containers, in order
    bool haveTop = false;

    // Whether a dictionary waits for a key (not a value) now.
    auto expectingKey = [&] {
      return !open.empty() && open.back().dictionary && (pending.size() - open.back().firstChild) % 2 == 0;
    };
    auto place = [&](uint32_t object) {
      if (!open.empty()) {
        pending.push_back(object);
        return true;
      }
      if (haveTop) return false;
      haveTop = true;
      parsed_.top = object;
      return true;
    };

    for (const auto& item : builder_.items_) {
      if (item.kind == Kind::Key) {
        if (!expectingKey()) return std::nullopt;
        const auto text = builder_.textOf(item);
        if (text.find('\0') != std::string_view::npos) return std::nullopt;
        pending.push_back(internString(text));
        continue;
      }
      if (item.kind != Kind::End && expectingKey()) return std::nullopt;
      switch (item.kind) {
        case Kind::BeginDictionary:
        case Kind::BeginArray: {
          if (open.empty() && haveTop) return std::nullopt;
          const bool dictionary = item.kind == Kind::BeginDictionary;
          const auto index =
              add({dictionary ? ParsedList::Kind::Dictionary : ParsedList::Kind::Array, 0, 0, {}});
          open.push_back({index, dictionary, pending.size()});
          break;
        }
        case Kind::End: {
          if (open.empty()) return std::nullopt;
          const Open closing = open.back();
          open.pop_back();
          if (!close(closing.object, closing.dictionary, pending, closing.firstChild)) return std::nullopt;
          pending.resize(closing.firstChild);
          if (!place(closing.object)) return std::nullopt;
          break;
        }
        case Kind::String: {
          const auto text = builder_.textOf(item);
          if (text.find('\0') != std::string_view::npos || !place(internString(text))) return std::nullopt;
          break;
        }
        case Kind::Integer:
          if (!place(internInteger(static_cast<int64_t>(item.value)))) return std::nullopt;
          break;
        case Kind::Boolean:
          if (!place(internBoolean(item.value != 0))) return std::nullopt;
          break;
        case Kind::Key:
          break;
      }
    }
    if (!open.empty() || !haveTop) return std::nullopt;
    return std::move(parsed_);
  }

  static std::string encode(const ParsedList& list) {
    const uint8_t referenceSize = bytesFor(list.objects.size() - 1);
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    offsets.reserve(list.objects.size());
    for (const auto& object : list.objects) {
      offsets.push_back(out.size());
      switch (object.kind) {
        case ParsedList::Kind::String:
          if (auto units = utf16Of(object.text)) {
            appendMarker(out, 0x6, units->size());
            for (char16_t unit : *units) appendBigEndian(out, unit, 2);
          } else {
            appendMarker(out, 0x5, object.text.size());
            out.append(object.text);
          }
          break;
        case ParsedList::Kind::Integer:
          appendInteger(out, static_cast<int64_t>(object.value));
          break;
        case ParsedList::Kind::Boolean:
          out.push_back(static_cast<char>(object.value ? 0x09 : 0x08));
          break;
        case ParsedList::Kind::Array:
        case ParsedList::Kind::Dictionary: {
          const bool dictionary = object.kind == ParsedList::Kind::Dictionary;
          appendMarker(out, dictionary ? 0xD : 0xA, object.count);
          const uint64_t references = dictionary ? 2ull * object.count : object.count;
          for (uint64_t i = 0; i < references; ++i) {
            appendBigEndian(out, list.references[object.value + i], referenceSize);
          }
          break;
        }
      }
    }
    const uint64_t table = out.size();
    const uint8_t offsetSize = bytesFor(offsets.back());
    for (uint64_t offset : offsets) appendBigEndian(out, offset, offsetSize);
    // Trailer: five unused bytes, the sort version, the two sizes, then the object count, the top
    // object and where the offset table starts.
    out.append(6, '\0');
    out.push_back(static_cast<char>(offsetSize));
    out.push_back(static_cast<char>(referenceSize));
    appendBigEndian(out, list.objects.size(), 8);
    appendBigEndian(out, list.top, 8);
    appendBigEndian(out, table, 8);
    return out;
  }

  static Json toJson(const ParsedList& list, uint32_t index) {
    const auto& object = list.objects[index];
    switch (object.kind) {
      case ParsedList::Kind::String:
        return Json(std::string(object.text));
      case ParsedList::Kind::Integer:
        return Json(static_cast<int64_t>(object.value));
      case ParsedList::Kind::Boolean:
        return Json(object.value != 0);
      case ParsedList::Kind::Array: {
        Json array = Json::array();
        for (uint32_t i = 0; i < object.count; ++i)
          array.push_back(toJson(list, list.references[object.value + i]));
        return array;
      }
      case ParsedList::Kind::Dictionary: {
        Json dictionary = Json::object();
        for (uint32_t i = 0; i < object.count; ++i) {
          const auto& key = list.objects[list.references[object.value + i]].text;
          dictionary[std::string(key)] = toJson(list, list.references[object.value + object.count + i]);
        }
        return dictionary;
      }
    }
    return Json();
  }

 private:
  uint32_t add(ParsedList::Object object) {
    parsed_.objects.push_back(object);
    return static_cast<uint32_t>(parsed_.objects.size() - 1);
  }

  uint32_t internString(std::string_view text) {
    auto [it, added] = strings_.try_emplace(text, 0);
    if (added) it->second = add({ParsedList::Kind::String, 0, 0, text});
    return it->second;
  }

  uint32_t internInteger(int64_t value) {
    auto [it, added] = integers_.try_emplace(value, 0);
    if (added) it->second = add({ParsedList::Kind::Integer, 0, static_cast<uint64_t>(value), {}});
    return it->second;
  }

  uint32_t internBoolean(bool value) {
    uint32_t& slot = value ? true_ : false_;
    if (slot == kNone) slot = add({ParsedList::Kind::Boolean, 0, value ? 1u : 0u, {}});
    return slot;
  }

  // Records the references of a container whose children are pending[first...].
  bool close(uint32_t object, bool dictionary, const std::vector<uint32_t>& pending, size_t first) {
    const size_t children = pending.size() - first;
    parsed_.objects[object].value = parsed_.references.size();
    if (!dictionary) {
      parsed_.references.insert(parsed_.references.end(),
                                pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
      parsed_.objects[object].count = static_cast<uint32_t>(children);
      return true;
    }
    if (children % 2 != 0) return false;  // a key without its value
    std::vector<std::pair<uint32_t, uint32_t>> members;
    members.reserve(children / 2);
    for (size_t i = first; i < pending.size(); i += 2) members.emplace_back(pending[i], pending[i + 1]);
    auto byKey = [this](const auto& a, const auto& b) {
      return parsed_.objects[a.first].text < parsed_.objects[b.first].text;
    };
    // Most writers give members sorted already: then nothing moves. Keys are interned, so a key
    // given twice is one object, and of equal keys the last stays.
    if (!std::is_sorted(members.begin(), members.end(), byKey)) {
      std::stable_sort(members.begin(), members.end(), byKey);
    }
    std::vector<std::pair<uint32_t, uint32_t>> kept;
    kept.reserve(members.size());
    for (const auto& member : members) {
      if (!kept.empty() && kept.back().first == member.first) {
        kept.back().second = member.second;
      } else {
        kept.push_back(member);
      }
    }
    for (const auto& member : kept) parsed_.references.push_back(member.first);
    for (const auto& member : kept) parsed_.references.push_back(member.second);
    parsed_.objects[object].count = static_cast<uint32_t>(kept.size());
    return true;
  }

  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

  const PropertyListBuilder& builder_;
  ParsedList parsed_;
  std::unordered_map<std::string_view, uint32_t> strings_;
  std::unordered_map<int64_t, uint32_t> integers_;
  uint32_t true_ = kNone;
  uint32_t false_ = kNone;
};

std::optional<std::string> PropertyListBuilder::binary() const {
  auto parsed = BinaryPropertyListEncoder(*this).parse();
  if (!parsed) return std::nullopt;
  return BinaryPropertyListEncoder::encode(*parsed);
}

std::optional<Json> PropertyListBuilder::json() const {
  auto parsed = BinaryPropertyListEncoder(*this).parse();
  if (!parsed) return std::nullopt;
  return BinaryPropertyListEncoder::toJson(*parsed, parsed->top);
}

}  // namespace tw
