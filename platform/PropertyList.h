#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Json.h"

namespace tw {

// Property lists exchanged as JSON values: objects are dictionaries, arrays arrays, strings
// strings, booleans booleans, integers integers and other numbers reals. XML lists (plist 1.0) go
// through libplist; binary ones are read by BinaryPropertyListReader.
// Any thread.

// Deeper lists are refused on reading; every list this system writes is far shallower.
constexpr int kMaxPropertyListDepth = 32;

// The XML form of value. Dictionary keys come out sorted, so equal values give equal bytes.
// Absent when value holds something a property list cannot: null, or a text or key with a NUL
// character (kept whole or not written at all, never cut short). Taken by
// value: each form is let go as soon as the next exists, which keeps the peak of a large
// manifest's write low.
std::optional<std::string> propertyListXmlFromJson(Json value);

// Parses an XML or binary property list. Absent when bytes are not a property list, hold a type
// without a JSON form (dates, data, UIDs), a text with a NUL character, nesting deeper than
// kMaxPropertyListDepth, or (binary lists) a broken layout or an unpaired UTF-16 surrogate. XML
// bytes reach libplist only once PropertyListPrecheck passes them.
std::optional<Json> jsonFromPropertyList(std::string_view bytes);

}  // namespace tw
