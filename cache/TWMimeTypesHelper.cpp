#include "cache/TWMimeTypesHelper.h"

#include <fstream>
#include <mutex>

#include "logging/TWLogger.h"
#include "platform/FileLocations.h"

namespace tw {

namespace {

constexpr const char* kModule = "TWCache";
constexpr const char* kAnyType = "*/*";

}  // namespace

TWMimeTypesHelper& TWMimeTypesHelper::sharedInstance() {
  static TWMimeTypesHelper helper(TWLogger::sharedInstance(),
                                  FileLocations::bundleDirectory() / "www" / "mimetypes.manifest");
  return helper;
}

TWMimeTypesHelper::TWMimeTypesHelper(TWLoggerProtocol* logger) : logger_(logger) {}

TWMimeTypesHelper::TWMimeTypesHelper(TWLoggerProtocol* logger, const std::filesystem::path& manifestPath)
    : logger_(logger) {
  if (!loadMimeTypesFromFilePath(manifestPath)) {
    loadDefaultMimeTypes();
  }
}

std::string TWMimeTypesHelper::getMimeTypeForExtension(const std::string& extension) const {
  ReaderLock lock(mutex_);
  const auto it = supportedMimeTypes_.find(extension);
  return it == supportedMimeTypes_.end() ? kAnyType : it->second;
}

bool TWMimeTypesHelper::loadMimeTypesFromFilePath(const std::filesystem::path& path) {
  std::error_code fsError;
  if (!std::filesystem::exists(path, fsError) && !fsError) {
    // The table is optional: an app without one is served with the built-in types.
    if (logger_) logger_->logDebug("No mime types manifest at " + path.string(), kModule);
    return false;
  }
  std::ifstream in;
  if (std::filesystem::is_regular_file(path, fsError)) {
    in.open(path, std::ios::binary);
  }
  std::string content;
  char chunk[4096];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    content.append(chunk, static_cast<size_t>(in.gcount()));
  }
  if (!in.is_open() || in.bad()) {
    logError("Failed to load mime types from manifest: no readable file at " + path.string());
    return false;
  }

  Json manifest;
  try {
    manifest = Json::parse(content);
  } catch (const Json::parse_error& error) {
    logError(std::string("Failed to serialize JSON data: ") + error.what());
    logError(std::string("Failed to load mime types from manifest: ") + error.what());
    return false;
  }
  if (!manifest.is_object()) {
    logError("Failed to load mime types from manifest: " + path.string() + " does not hold a JSON object");
    return false;
  }

  WriterLock lock(mutex_);
  const auto types = manifest.find("mimeTypes");
  if (types != manifest.end() && types->is_object()) {
    for (const auto& [extension, type] : types->items()) {
      // A type that is not text cannot be served as a content type; skip it.
      if (type.is_string()) {
        supportedMimeTypes_[extension] = type.get<std::string>();
      }
    }
  }
  return !supportedMimeTypes_.empty();
}

void TWMimeTypesHelper::loadDefaultMimeTypes() {
  if (logger_) {
    logger_->logDebug("Loading default mime types", kModule);
  }
  WriterLock lock(mutex_);
  // An app with no table of its own still gets its pictures shown: WebKit renders an SVG only as
  // image/svg+xml (not "img/svg"), and JPEG, WebP and icons need their types too.
  supportedMimeTypes_.insert({
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"wav", "audio/wav"},
      {"svg", "image/svg+xml"},
      {"html", "text/html"},
      {"htm", "text/html"},
      {"txt", "text/plain"},
      {"xml", "application/xml"},
      {"woff", "application/font-woff"},
      {"woff2", "application/font-woff2"},
      {"ttf", "application/octet-stream"},
      {"json", "application/json"},
      {"wasm", "application/wasm"},
  });
}

std::map<std::string, std::string> TWMimeTypesHelper::supportedMimeTypes() const {
  ReaderLock lock(mutex_);
  return supportedMimeTypes_;
}

void TWMimeTypesHelper::logError(const std::string& message) const {
  if (logger_) {
    logger_->logError(message, kModule);
  }
}

}  // namespace tw
