/*
 * Turns a parsed manifest JSON document into TWManifest values and builds the URL a manifest is
 * fetched from. getManifestInfo checks the root, picks its "manifest" object and hands it to
 * getURLVersionsFromJSON and to getURLMappingsFromJSON once per alias table. Both read the same
 * "urlVersions" table, so aliases resolve against the suffixes listed there. A member of the wrong
 * type reads as missing, and only a missing or non-object root is logged.
 */
#include "cache/TWManifestParser.h"

#include "logging/TWLogger.h"

namespace tw {

namespace {

constexpr const char* kModule = "TWManifest";

// The object under key, or null when it is absent or not an object.
const Json* objectMember(const Json& object, const char* key) {
  auto it = object.find(key);
  // Null both when the key is absent and when its value is not an object, so callers need a single
  // check.
  return it != object.end() && it->is_object() ? &*it : nullptr;
}

// A token of another type, such as a number, reads as no token.
std::optional<std::string> stringMember(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void logError(const std::string& message) {
  // Quiet when no shared logger exists.
  if (auto* logger = TWLogger::sharedInstance()) logger->logError(message, kModule);
}

}  // namespace

TWManifestParser& TWManifestParser::sharedInstance() {
  // A function-local static is initialised once, on the first call.
  static TWManifestParser instance;  // thread-safe initialisation
  return instance;
}

std::optional<TWManifest> TWManifestParser::getManifestInfo(const Json* root) const {
  if (root == nullptr || !root->is_object()) {
    logError("Failed to get manifest info with error: invalid or missing dictionary");
    return std::nullopt;
  }
  const Json* manifest = objectMember(*root, "manifest");
  // A root without a "manifest" object is not an error: it gives an empty manifest with no token,
  // unlike a bad root, which gives absent.
  if (manifest == nullptr) return TWManifest{};
  return TWManifest(stringMember(*manifest, "versionToken"), getURLVersionsFromJSON(*manifest),
                    getURLMappingsFromJSON(*manifest, true), getURLMappingsFromJSON(*manifest, false));
}

std::optional<std::string> TWManifestParser::getManifestVersion(const Json* root) const {
  if (root == nullptr || !root->is_object()) {
    logError("Failed to get manifest version with error: invalid or missing dictionary");
    return std::nullopt;
  }
  const Json* manifest = objectMember(*root, "manifest");
  return manifest != nullptr ? stringMember(*manifest, "versionToken") : std::nullopt;
}

std::string TWManifestParser::getManifestUrl(const std::optional<std::string>& versionToken) const {
  if (!versionToken) return "manifest.json";
  // With token "abc" this gives "manifest.json?abc".
  return "manifest.json?" + *versionToken;
}

std::vector<std::string> TWManifestParser::getURLVersionsFromJSON(const Json& manifest) const {
  std::vector<std::string> urls;
  const Json* versions = objectMember(manifest, "urlVersions");
  if (versions == nullptr) return urls;
  urls.reserve(versions->size());
  for (const auto& [path, suffix] : versions->items()) {
    // A non-text suffix skips only this pair; {"app.js": "?v=3"} gives "app.js?v=3".
    if (!suffix.is_string()) continue;
    urls.push_back(path + suffix.get<std::string>());
  }
  return urls;
}

TWManifest::Mappings TWManifestParser::getURLMappingsFromJSON(const Json& manifest, bool withCache) const {
  TWManifest::Mappings resolved;
  const Json* versions = objectMember(manifest, "urlVersions");
  // Without "urlVersions" the result is empty, even for listed aliases whose targets already carry
  // a query.
  if (versions == nullptr) return resolved;
  const Json* mappings = objectMember(manifest, withCache ? "urlMappings" : "urlMappingsNoCache");
  if (mappings == nullptr) return resolved;
  for (const auto& [alias, targetValue] : mappings->items()) {
    if (!targetValue.is_string()) continue;
    const auto target = targetValue.get<std::string>();
    // A target that already has a query is kept as it is: "/" -> "index.html?v=2" stays.
    if (target.find('?') != std::string::npos) {
      resolved[alias] = target;
      continue;
    }
    auto suffix = versions->find(target);
    // Otherwise the target must be a "urlVersions" path: with {"index.html": "?v=2"}, "/" ->
    // "index.html" becomes "index.html?v=2". An unlisted target, or one with a non-text suffix,
    // drops the alias.
    if (suffix != versions->end() && suffix->is_string())
      resolved[alias] = target + suffix->get<std::string>();
  }
  return resolved;
}

}  // namespace tw
