/*
 * E.g. base {a:1} and dictionary {a:2,b:3} merge into {a:1,b:3}; a non-object base starts from an
 * empty object.
 */
#include "logging/TWMergeDictionary.h"

namespace tw {

Json mergeDictionary(const std::optional<Json>& dictionary, const Json& base) {
  Json merged = base.is_object() ? base : Json::object();
  if (!dictionary || !dictionary->is_object()) {
    return merged;
  }
  for (const auto& [key, value] : dictionary->items()) {
    if (!merged.contains(key)) {
      merged[key] = value;
    }
  }
  return merged;
}

}  // namespace tw
