#include "cache/TWMimeTypesHelper.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>

#include "logging/TWLogger.h"
#include "platform/FileLocations.h"

namespace tw {

namespace {

constexpr const char* kModule = "TWCache";
// Given for an extension that neither the exact nor the lower-case lookup finds.
constexpr const char* kAnyType = "*/*";

}  // namespace

TWMimeTypesHelper& TWMimeTypesHelper::sharedInstance() {
  // The shared logger is passed as it is; every use of logger_ checks it for null first.
  static TWMimeTypesHelper helper(TWLogger::sharedInstance(),
                                  FileLocations::bundleDirectory() / "www" / "mimetypes.manifest");
  return helper;
}

TWMimeTypesHelper::TWMimeTypesHelper(TWLoggerProtocol* logger) : logger_(logger) {}

TWMimeTypesHelper::TWMimeTypesHelper(TWLoggerProtocol* logger, const std::filesystem::path& manifestPath)
    : logger_(logger) {
  // This order matters: the defaults use insert, which keeps existing keys, while the file
  // assigns, so the file's types win.
  loadDefaultMimeTypes();
  loadMimeTypesFromFilePath(manifestPath);
}

std::string TWMimeTypesHelper::getMimeTypeForExtension(const std::string& extension) const {
  ReaderLock lock(mutex_);
  auto it = supportedMimeTypes_.find(extension);
  // The exact key is tried first, so an entry stored in mixed case still matches. A missing "PNG"
  // falls back to "png".
  if (it == supportedMimeTypes_.end()) {
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    it = supportedMimeTypes_.find(lower);
  }
  return it == supportedMimeTypes_.end() ? kAnyType : it->second;
}

bool TWMimeTypesHelper::loadMimeTypesFromFilePath(const std::filesystem::path& path) {
  std::error_code fsError;
  // Only a confirmed absence (exists is false with no error) counts as having no table. An error
  // from exists goes on to the read, which then fails and is logged.
  if (!std::filesystem::exists(path, fsError) && !fsError) {
    // The table is optional: an app without one is served with the built-in types.
    if (logger_) logger_->logDebug("No mime types manifest at " + path.string(), kModule);
    // Returns false without logging an error, even when the table already holds the default types.
    return false;
  }
  std::ifstream in;
  // For a directory or any other non-regular path the stream stays closed, the read loop does
  // nothing, and the is_open check below reports it.
  if (std::filesystem::is_regular_file(path, fsError)) {
    in.open(path, std::ios::binary);
  }
  std::string content;
  char chunk[4096];
  // Reads in 4096-byte chunks, and the gcount test keeps the final partial chunk: a 5000-byte file
  // gives 4096 bytes, then 904, and the next read ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    content.append(chunk, static_cast<size_t>(in.gcount()));
  }
  // bad() is set only by an I/O error, not by the eof and fail states that every read loop ends
  // in.
  if (!in.is_open() || in.bad()) {
    logError("Failed to load mime types from manifest: no readable file at " + path.string());
    return false;
  }

  Json manifest;
  try {
    // Malformed text throws parse_error, which is caught and logged below.
    manifest = Json::parse(content);
  } catch (const Json::parse_error& error) {
    logError(std::string("Failed to serialize JSON data: ") + error.what());
    logError(std::string("Failed to load mime types from manifest: ") + error.what());
    return false;
  }
  // Valid JSON that is an array or a scalar is refused.
  if (!manifest.is_object()) {
    logError("Failed to load mime types from manifest: " + path.string() + " does not hold a JSON object");
    return false;
  }

  // The writer lock is taken only after reading and parsing, so lookups are not held up by file
  // I/O.
  WriterLock lock(mutex_);
  const auto types = manifest.find("mimeTypes");
  // A missing or non-object "mimeTypes" changes nothing, and the result then depends only on what
  // the table already held.
  if (types != manifest.end() && types->is_object()) {
    for (const auto& [extension, type] : types->items()) {
      // A type that is not text cannot be served as a content type; skip it.
      if (type.is_string()) {
        // Keys are stored as written, with no lower-casing, and assignment replaces any default
        // for the same key.
        supportedMimeTypes_[extension] = type.get<std::string>();
      }
    }
  }
  // True whenever the table holds any type, including defaults loaded earlier, even if this file
  // added none.
  return !supportedMimeTypes_.empty();
}

void TWMimeTypesHelper::loadDefaultMimeTypes() {
  if (logger_) {
    logger_->logDebug("Loading default mime types", kModule);
  }
  // The insert below keeps any entry already present, so defaults never replace a type loaded
  // earlier.
  WriterLock lock(mutex_);
  // The types a web server gives the web's common files. WebKit is strict about several: a module
  // script runs only as JavaScript, WebAssembly.instantiateStreaming takes only application/wasm,
  // an SVG renders only as image/svg+xml, and a text track loads only as text/vtt.
  supportedMimeTypes_.insert({
      {"html", "text/html"},        {"htm", "text/html"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},          {"json", "application/json"},
      {"map", "application/json"},  {"webmanifest", "application/manifest+json"},
      {"wasm", "application/wasm"}, {"txt", "text/plain"},
      {"csv", "text/csv"},          {"xml", "application/xml"},
      {"pdf", "application/pdf"},   {"png", "image/png"},
      {"gif", "image/gif"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"webp", "image/webp"},
      {"avif", "image/avif"},       {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},      {"woff", "font/woff"},
      {"woff2", "font/woff2"},      {"ttf", "font/ttf"},
      {"otf", "font/otf"},          {"webm", "video/webm"},
      {"mp4", "video/mp4"},         {"ogv", "video/ogg"},
      {"m4a", "audio/mp4"},         {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},         {"oga", "audio/ogg"},
      {"opus", "audio/ogg"},        {"wav", "audio/wav"},
      {"flac", "audio/flac"},       {"vtt", "text/vtt"},
  });
}

std::map<std::string, std::string> TWMimeTypesHelper::supportedMimeTypes() const {
  ReaderLock lock(mutex_);
  // A copy is taken under the reader lock, so the caller can walk it without holding the mutex.
  return supportedMimeTypes_;
}

void TWMimeTypesHelper::logError(const std::string& message) const {
  // With a null logger the message is dropped.
  if (logger_) {
    logger_->logError(message, kModule);
  }
}

}  // namespace tw
