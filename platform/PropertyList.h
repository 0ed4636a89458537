#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Json.h"

namespace tw {

// XML property lists (plist 1.0) on libplist, exchanged as JSON values: objects are dictionaries,
// arrays arrays, strings strings, booleans booleans, integers integers and other numbers reals.
// Any thread.

// The XML form of value. Dictionary keys come out sorted, so equal values give equal bytes.
// Absent when value holds something a property list cannot (null, or a null inside).
std::optional<std::string> propertyListXmlFromJson(const Json& value);

// Parses an XML or binary property list. Absent when bytes are not a property list, or hold a
// type without a JSON form (dates, data, UIDs).
std::optional<Json> jsonFromPropertyList(std::string_view bytes);

}  // namespace tw
