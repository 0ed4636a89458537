/*
 * Converts a cache entry between its manifest dictionary and its fields, and keeps its MIME type
 * and version tokens. fromDictionary starts from a default entry and overwrites only the keys
 * present, refusing a wrongly typed key with std::invalid_argument. writeManifestForm records the
 * fields back in sorted key order and leaves out false flags, absent texts and the NotCached
 * status, so a default entry writes only its cacheVersions dictionary. The MIME type comes from
 * the shared type table, looked up by the extension of the url's path.
 */
#include "cache/TWCacheEntry.h"

#include <stdexcept>

#include "cache/TWCacheLogging.h"
#include "cache/TWMimeTypesHelper.h"
#include "logging/TWLogger.h"
#include "platform/PropertyListBuilder.h"

namespace tw {

// Each entry takes this pointer once, when it is constructed, so an entry keeps whatever value the
// shared logger had at that moment.
TWLoggerProtocol* sharedCacheLogger() { return TWLogger::sharedInstance(); }

namespace {

// A key holding null is treated like an absent key, so the readers leave the field at its default
// instead of throwing on null.
const Json* member(const Json& dictionary, const char* key) {
  auto it = dictionary.find(key);
  if (it == dictionary.end() || it->is_null()) return nullptr;
  return &*it;
}

// Leaves out untouched when the key is absent or null; throws only when a value is present with
// another type.
void readBool(const Json& dictionary, const char* key, bool& out) {
  if (const Json* value = member(dictionary, key)) {
    if (!value->is_boolean())
      throw std::invalid_argument(std::string("entry key ") + key + " is not a boolean");
    out = value->get<bool>();
  }
}

// Same rule as readBool: an absent or null key keeps the current value, which stays nullopt for a
// new entry.
void readString(const Json& dictionary, const char* key, std::optional<std::string>& out) {
  if (const Json* value = member(dictionary, key)) {
    if (!value->is_string())
      throw std::invalid_argument(std::string("entry key ") + key + " is not a string");
    out = value->get<std::string>();
  }
}

// The extension of the path part of a server-relative url, without the dot.
std::string pathExtension(const std::string& url) {
  // Cuts at the first "?" or "#" before looking for the extension: "/a/b.js?v=1.x" gives path
  // "/a/b.js", last part "b.js" and extension "js", so a dot in the query is never taken.
  std::string path = url.substr(0, url.find_first_of("?#"));
  size_t slash = path.find_last_of('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = last.find_last_of('.');
  // No dot, or only a leading one as in ".htaccess", means no extension; "a." passes this test but
  // returns an empty extension, since nothing follows the dot.
  if (dot == std::string::npos || dot == 0) return "";
  return last.substr(dot + 1);
}

}  // namespace

// Both other constructors pass through here, so cacheVersions is allocated before any field is
// read or written, and fromDictionary can fill it without a check.
TWCacheEntry::TWCacheEntry()
    : cacheVersions(std::make_shared<TWCacheVersions>()), logger(sharedCacheLogger()) {}

// Delegates first so cacheVersions and logger are set before the given fields are moved in.
TWCacheEntry::TWCacheEntry(std::string entryUrl, std::string entryFileName, bool isPreBundled)
    : TWCacheEntry() {
  url = std::move(entryUrl);
  fileName = std::move(entryFileName);
  preBundled = isPreBundled;
}

std::shared_ptr<TWCacheEntry> TWCacheEntry::fromDictionary(const Json& dictionary) {
  // A non-object root is refused before any entry is allocated.
  if (!dictionary.is_object()) throw std::invalid_argument("entry is not a dictionary");
  auto entry = std::make_shared<TWCacheEntry>();
  readBool(dictionary, "preBundled", entry->preBundled);
  readBool(dictionary, "noCache", entry->noCache);
  readBool(dictionary, "resourceMapping", entry->resourceMapping);
  readBool(dictionary, "resourceToDelete", entry->resourceToDelete);
  if (const Json* status = member(dictionary, "status")) {
    if (!status->is_number_integer()) throw std::invalid_argument("entry key status is not an integer");
    int64_t value = status->get<int64_t>();
    // Only 0 to 3 name TWResourceStatus values; 4 or -1 throws here instead of being cast to a
    // value the enum does not define.
    if (value < 0 || value > 3)
      throw std::invalid_argument("entry status " + std::to_string(value) + " is unknown");
    entry->status = static_cast<TWResourceStatus>(value);
  }
  readString(dictionary, "url", entry->url);
  readString(dictionary, "fileName", entry->fileName);
  readString(dictionary, "mimeType", entry->mimeType);
  readString(dictionary, "encoding", entry->encoding);
  readString(dictionary, "localDigest", entry->localDigest);
  if (const Json* versions = member(dictionary, "cacheVersions")) {
    if (!versions->is_object()) throw std::invalid_argument("entry key cacheVersions is not a dictionary");
    // The first non-string token aborts the whole entry, even after earlier tokens were copied
    // into it.
    for (const auto& [key, value] : versions->items()) {
      if (!value.is_string()) throw std::invalid_argument("entry cache version is not a string");
      (*entry->cacheVersions)[key] = value.get<std::string>();
    }
  }
  return entry;
}

// Records the manifest form through the same writer the manifest uses, then takes it back as Json;
// an empty object stands in when the builder yields none.
Json TWCacheEntry::jsonDictionary() const {
  PropertyListBuilder form;
  writeManifestForm(form);
  return form.json().value_or(Json::object());
}

void TWCacheEntry::writeManifestForm(PropertyListBuilder& out) const {
  // In key order, which spares the writer a sort.
  out.beginDictionary();
  out.key("cacheVersions");
  out.beginDictionary();
  // std::map iterates in key order, so the tokens come out sorted as dictionary keys.
  for (const auto& [key, value] : *cacheVersions) {
    out.key(key);
    out.string(value);
  }
  out.end();
  auto text = [&out](const char* key, const std::optional<std::string>& value) {
    if (!value) return;
    out.key(key);
    out.string(*value);
  };
  // Only true flags are written; an absent flag reads back as false, so leaving it out loses
  // nothing.
  auto flag = [&out](const char* key, bool value) {
    if (!value) return;
    out.key(key);
    out.boolean(true);
  };
  text("encoding", encoding);
  text("fileName", fileName);
  text("localDigest", localDigest);
  text("mimeType", mimeType);
  flag("noCache", noCache);
  flag("preBundled", preBundled);
  flag("resourceMapping", resourceMapping);
  flag("resourceToDelete", resourceToDelete);
  // NotCached is the value a reader assumes when the key is absent, so it is omitted; other
  // statuses are written as their numbers 1 to 3.
  if (status != TWResourceStatus::NotCached) {
    out.key("status");
    out.integer(static_cast<int64_t>(status));
  }
  // Written last because "url" sorts after "status", which keeps every key in order.
  text("url", url);
  out.end();
}

std::string TWCacheEntry::mimeTypeForUrl(const std::string& entryUrl) {
  return TWMimeTypesHelper::sharedInstance().getMimeTypeForExtension(pathExtension(entryUrl));
}

// An entry without a url passes "", whose extension is empty, so the table's answer for no
// extension is stored.
void TWCacheEntry::healMimeType() { mimeType = mimeTypeForUrl(urlText()); }

void TWCacheEntry::addCacheVersion(const std::string& version) {
  // An empty token is refused with only a log line; a repeated token just rewrites its own map
  // entry.
  if (version.empty()) {
    cacheLogDebug(logger, "Failed to add version to cache versions dictionary");
    return;
  }
  (*cacheVersions)[version] = version;
}

// Erasing an absent token does nothing; the map is shared with aliasing entries, so the removal is
// seen through each of them.
void TWCacheEntry::removeCacheVersion(const std::string& version) { cacheVersions->erase(version); }

const std::string& TWCacheEntry::urlText() const {
  // A function-local static keeps the returned reference valid after the call, which a temporary
  // could not.
  static const std::string empty;
  return url ? *url : empty;
}

}  // namespace tw
