#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Json.h"

namespace tw {

// A property list recorded value by value into one flat record, then written out in the binary
// form ("bplist00", which libplist reads as it reads XML lists) or as a JSON value. Recording
// costs no allocation per value, so a large model can be recorded under its lock and written out
// once the lock is let go.
//
// Values come in document order: beginDictionary, then pairs of key and value, end; beginArray,
// values, end; the whole list is one value. Dictionary members may come in any order: both forms
// sort them by key, so equal lists give equal bytes, and a key given twice keeps its last value.
// Equal texts and numbers are written once and referred to wherever they occur. One thread at a
// time.
class PropertyListBuilder {
 public:
  void beginDictionary();
  void beginArray();
  void end();
  void key(std::string_view name);
  void string(std::string_view text);
  void integer(int64_t value);
  void boolean(bool value);
  // A JSON value of objects, arrays, texts, whole numbers and booleans; anything else (null, a
  // fraction) has no place in these lists and makes the list unwritable.
  void value(const Json& json);

  // The binary form. Absent when the values are not one whole list (a container left open, a
  // dictionary value without its key, more than one top value) or a text or key holds a NUL
  // character, which libplist cannot hold: a list is written whole or not at all. Texts are
  // written in ASCII where they are ASCII, else in UTF-16 as the format asks; a text that is not
  // UTF-8 is kept byte for byte as an 8-bit text.
  std::optional<std::string> binary() const;
  // The same list as a JSON value (objects for dictionaries); absent in the same cases.
  std::optional<Json> json() const;

  // Values recorded so far.
  size_t size() const { return items_.size(); }

 private:
  friend class BinaryPropertyListEncoder;

  enum class Kind : uint8_t { BeginDictionary, BeginArray, End, Key, String, Integer, Boolean };
  struct Item {
    Kind kind;
    uint32_t length;  // of a key or text in text_
    uint64_t value;   // where a key or text starts in text_; an integer's bits; a boolean
  };

  void addText(Kind kind, std::string_view text);
  std::string_view textOf(const Item& item) const { return {text_.data() + item.value, item.length}; }

  std::vector<Item> items_;
  std::string text_;  // every key and text, end to end
};

}  // namespace tw
