/*
 * Seeds the cache from files shipped in the app bundle. It reads www/manifest.json under the
 * bundle directory on its own serial queue and parses it as JSON. The manifest parser turns the
 * result into a manifest, whose resource URLs and the manifest's own URL are bootstrapped as the
 * current application's version. Loading stops with an error log if the version token, hostname or
 * URL is missing. The cache upgrade then runs in every case.
 */
#include "cache/TWPreBundle.h"

#include <fstream>
#include <sstream>

#include "cache/TWManifestParserEngineProtocol.h"
#include "logging/TWLogger.h"
#include "platform/SerialQueue.h"

namespace tw {

namespace {

constexpr const char* kModule = "TWPreBundle";
// Resolved against bundleDirectory_, not the working directory.
constexpr const char* kManifestPath = "www/manifest.json";

// With no shared logger, messages are dropped silently.
void logDebug(const std::string& message) {
  if (auto* log = TWLogger::sharedInstance()) log->logDebug(message, kModule);
}
void logError(const std::string& message) {
  if (auto* log = TWLogger::sharedInstance()) log->logError(message, kModule);
}

}  // namespace

TWPreBundle::TWPreBundle(TWCacheEngineProtocol& cacheEngine,
                         const TWManifestParserEngineProtocol& manifestParser,
                         std::optional<std::string> hostname, std::optional<std::string> url,
                         std::filesystem::path bundleDirectory)
    : cacheEngine_(cacheEngine),
      manifestParser_(manifestParser),
      hostname_(std::move(hostname)),
      url_(std::move(url)),
      bundleDirectory_(std::move(bundleDirectory)),
      serialQueue_(std::make_unique<SerialQueue>("TWPreBundle")) {}

TWPreBundle::~TWPreBundle() = default;

void TWPreBundle::bootstrapCacheWithPreBundle() {
  logDebug("Loading PreBundle manifest");
  const std::optional<Json> root = getManifest();
  // A null pointer is passed when the file could not be read or parsed, and the parser decides
  // what that yields.
  loadPreBundleManifest(manifestParser_.getManifestInfo(root ? &*root : nullptr));
  logDebug("Upgrading cache model if needed");
  // Runs even when no manifest loaded or loading stopped early.
  cacheEngine_.upgradeCacheIfNeeded();
}

std::optional<Json> TWPreBundle::getManifest() {
  std::optional<Json> manifest;
  // sync blocks the caller until the read and parse finish on the serial queue.
  serialQueue_->sync([&] {
    if (auto bytes = readFromBundle(kManifestPath)) manifest = serializeJSONDataIntoDictionary(*bytes);
  });
  return manifest;
}

std::optional<std::string> TWPreBundle::readFromBundle(const std::string& relativePath) const {
  const auto path = bundleDirectory_ / relativePath;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    logError("Failed to read file " + relativePath + " from bundle: " + path.string() + " cannot be opened");
    return std::nullopt;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // Only a hard read error counts as failure here; an empty file still yields an empty string,
  // which then fails to parse.
  if (in.bad()) {
    logError("Failed to read file " + relativePath + " from bundle: read error");
    return std::nullopt;
  }
  return std::move(bytes).str();
}

std::optional<Json> TWPreBundle::serializeJSONDataIntoDictionary(const std::string& bytes) const {
  try {
    return Json::parse(bytes);
  } catch (const Json::exception& error) {
    logError(std::string("Failed to serialize JSON data into dictionary: ") + error.what());
    return std::nullopt;
  }
}

void TWPreBundle::loadPreBundleManifest(const std::optional<TWManifest>& manifest) {
  if (!manifest) return;
  TWCacheEngineProtocol::URLList urls = manifest->urlVersions();
  const auto& versionToken = manifest->versionToken();
  if (!versionToken) {
    logError("Could not load pre-bundle resources: manifest version is null");
    return;
  }
  // The manifest URL is derived from the version token, so this step needs the token check above.
  const std::string manifestUrl = manifestParser_.getManifestUrl(versionToken);
  if (!hostname_ || hostname_->empty() || !url_ || url_->empty()) {
    logError("Could not load pre-bundle resources: hostname or url is null");
    return;
  }
  // The current application is set before bootstrapCache, so the bootstrap runs with it selected.
  cacheEngine_.setCurrentApplication(*hostname_, *url_);
  // The manifest's own URL is cached along with its resources.
  urls.push_back(manifestUrl);
  cacheEngine_.bootstrapCache(*versionToken, urls, manifest->urlMappings(), manifest->urlMappingsNoCache());
}

}  // namespace tw
