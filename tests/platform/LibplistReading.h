#pragma once

#include <plist/plist.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/PropertyList.h"

namespace tw::test {

// What libplist's own binary reader makes of bytes, turned into JSON the way XML lists are read
// (libplist's XML form, then jsonFromPropertyList): an answer that owes nothing to our binary
// reader, to hold it against.
inline std::optional<Json> libplistReading(std::string_view binary) {
  plist_t root = nullptr;
  plist_from_bin(binary.data(), static_cast<uint32_t>(binary.size()), &root);
  if (!root) return std::nullopt;
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  plist_free(root);
  if (!xml) return std::nullopt;
  const std::string text(xml, length);
  plist_to_xml_free(xml);
  return jsonFromPropertyList(text);
}

// value in the binary form as libplist writes it, for bytes our builder did not make.
inline std::string libplistBinary(const Json& value) {
  const std::optional<std::string> xml = propertyListXmlFromJson(value);
  if (!xml) return {};
  plist_t root = nullptr;
  plist_from_xml(xml->data(), static_cast<uint32_t>(xml->size()), &root);
  if (!root) return {};
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  plist_free(root);
  if (!bytes) return {};
  std::string binary(bytes, length);
  plist_to_bin_free(bytes);
  return binary;
}

}  // namespace tw::test
