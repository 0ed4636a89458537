#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "logging/TWLoggerProtocol.h"
#include "platform/Mutex.h"

namespace tw {

// Maps a file extension to the MIME type the cache serves a resource with. The table comes from
// the bundle's "www/mimetypes.manifest" ({"mimeTypes": {"ext": "type", ...}}) or, when that gives
// no types, from the built-in default table. Lookups are safe from any thread.
class TWMimeTypesHelper {
 public:
  // The shared helper, loaded from the app bundle on first use under a process-wide lock.
  static TWMimeTypesHelper& sharedInstance();

  // An empty table; logger may be null (failures are then not logged) and must outlive the helper.
  explicit TWMimeTypesHelper(TWLoggerProtocol* logger);
  // Loads manifestPath, falling back to the default table when it gives no types.
  TWMimeTypesHelper(TWLoggerProtocol* logger, const std::filesystem::path& manifestPath);

  // The table's type for extension (compared exactly, case included), or "*/*".
  std::string getMimeTypeForExtension(const std::string& extension) const;

  // Adds the file's "mimeTypes" pairs; gives whether the table holds any type afterwards.
  // Unreadable or malformed files are logged and give false.
  bool loadMimeTypesFromFilePath(const std::filesystem::path& path);
  void loadDefaultMimeTypes();

  std::map<std::string, std::string> supportedMimeTypes() const;

 private:
  void logError(const std::string& message) const;

  mutable SharedMutex mutex_;
  std::map<std::string, std::string> supportedMimeTypes_ TW_GUARDED_BY(mutex_);
  TWLoggerProtocol* logger_;
};

}  // namespace tw
