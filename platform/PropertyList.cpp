#include "platform/PropertyList.h"

#include <plist/plist.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "platform/BinaryPropertyListReader.h"
#include "platform/PropertyListPrecheck.h"

namespace tw {
namespace {

struct PlistDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// libplist takes C strings: a NUL would silently end the text there.
bool hasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Builds the node of value; null on a value without a plist form.
PlistPtr toNode(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      PlistPtr dict(plist_new_dict());
      // nlohmann's object is a sorted map: inserting in its order gives sorted keys.
      for (const auto& [key, item] : value.items()) {
        if (hasNul(key)) return nullptr;
        PlistPtr child = toNode(item);
        if (!child) return nullptr;
        plist_dict_set_item(dict.get(), key.c_str(), child.release());
      }
      return dict;
    }
    case Json::value_t::array: {
      PlistPtr array(plist_new_array());
      for (const auto& item : value) {
        PlistPtr child = toNode(item);
        if (!child) return nullptr;
        plist_array_append_item(array.get(), child.release());
      }
      return array;
    }
    case Json::value_t::string:
      if (hasNul(value.get_ref<const std::string&>())) return nullptr;
      return PlistPtr(plist_new_string(value.get_ref<const std::string&>().c_str()));
    case Json::value_t::boolean:
      return PlistPtr(plist_new_bool(value.get<bool>() ? 1 : 0));
    case Json::value_t::number_integer: {
      int64_t number = value.get<int64_t>();
      // libplist keeps integers as 64-bit patterns; a negative one round-trips through the cast.
      return PlistPtr(plist_new_uint(static_cast<uint64_t>(number)));
    }
    case Json::value_t::number_unsigned:
      return PlistPtr(plist_new_uint(value.get<uint64_t>()));
    case Json::value_t::number_float:
      return PlistPtr(plist_new_real(value.get<double>()));
    default:
      return nullptr;
  }
}

std::optional<Json> fromNode(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
      Json object = Json::object();
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iter, &key, &item);
        if (!item) {
          free(key);
          break;
        }
        std::string name = key ? key : "";
        free(key);
        std::optional<Json> child = fromNode(item);
        if (!child) {
          free(iter);
          return std::nullopt;
        }
        object[name] = std::move(*child);
      }
      free(iter);
      return object;
    }
    case PLIST_ARRAY: {
      Json array = Json::array();
      // An iterator, not items by index: libplist finds an item by index by walking the list
      // from its start unless it indexed the array when reading it, which its binary reader does
      // not, so large binary arrays would take quadratic time.
      plist_array_iter iter = nullptr;
      plist_array_new_iter(node, &iter);
      std::unique_ptr<void, decltype(&free)> freeIter(iter, &free);
      for (plist_t item = nullptr;;) {
        plist_array_next_item(node, iter, &item);
        if (!item) break;
        std::optional<Json> child = fromNode(item);
        if (!child) return std::nullopt;
        array.push_back(std::move(*child));
      }
      return array;
    }
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return Json(std::string(text ? text : "", text ? length : 0));
    }
    case PLIST_BOOLEAN: {
      uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      return Json(flag != 0);
    }
    case PLIST_UINT: {
      uint64_t number = 0;
      plist_get_uint_val(node, &number);
      // Written from signed values: read the pattern back as signed.
      return Json(static_cast<int64_t>(number));
    }
    case PLIST_REAL: {
      double number = 0;
      plist_get_real_val(node, &number);
      return Json(number);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> propertyListXmlFromJson(Json value) {
  PlistPtr root = toNode(value);
  value = Json();
  if (!root) return std::nullopt;
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root.get(), &xml, &length);
  root.reset();
  if (!xml) return std::nullopt;
  std::string bytes(xml, length);
  plist_to_xml_free(xml);
  return bytes;
}

std::optional<Json> jsonFromPropertyList(std::string_view bytes) {
  if (BinaryPropertyListReader::isBinary(bytes)) {
    Result<Json> read = BinaryPropertyListReader::read(bytes, kMaxPropertyListDepth);
    if (!read.isOk()) return std::nullopt;
    return std::move(read).value();
  }
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  if (PropertyListPrecheck::problemOf(bytes, kMaxPropertyListDepth)) return std::nullopt;
  plist_t raw = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
  if (!raw) return std::nullopt;
  PlistPtr root(raw);
  return fromNode(root.get());
}

}  // namespace tw
