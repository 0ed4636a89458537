#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "logging/TWLoggerProtocol.h"
#include "platform/Mutex.h"

namespace tw {

// Maps a file extension to the MIME type the cache serves a resource with: the built-in table of
// the web's common types, to which the bundle's "www/mimetypes.manifest"
// ({"mimeTypes": {"ext": "type", ...}}) adds its own and whose types it overrides. Lookups are
// safe from any thread.
class TWMimeTypesHelper {
 public:
  // The shared helper, loaded from the app bundle on first use under a process-wide lock.
  static TWMimeTypesHelper& sharedInstance();

  // An empty table; logger may be null (failures are then not logged) and must outlive the helper.
  explicit TWMimeTypesHelper(TWLoggerProtocol* logger);
  // The default table with manifestPath's types over it; a missing or unusable file leaves the
  // default table (an unusable one is logged).
  TWMimeTypesHelper(TWLoggerProtocol* logger, const std::filesystem::path& manifestPath);

  // The table's type for extension: the extension as given, else in lower case ("PNG" as "png");
  // "*/*" when the table has neither.
  std::string getMimeTypeForExtension(const std::string& extension) const;

  // Adds the file's "mimeTypes" pairs over the table's; gives whether the table holds any type
  // afterwards. Unreadable or malformed files are logged and give false.
  bool loadMimeTypesFromFilePath(const std::filesystem::path& path);
  // Adds the built-in types the table does not hold yet.
  void loadDefaultMimeTypes();

  std::map<std::string, std::string> supportedMimeTypes() const;

 private:
  void logError(const std::string& message) const;

  mutable SharedMutex mutex_;
  std::map<std::string, std::string> supportedMimeTypes_ TW_GUARDED_BY(mutex_);
  TWLoggerProtocol* logger_;
};

}  // namespace tw
