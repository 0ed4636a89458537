#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tw {

struct DevWebAppFile {
  std::string content;
  std::string contentHash;  // MD5, Base64, "/" -> "_", no "="
  std::string mimeType;
};

// One published version of a web app. Immutable once published: the files are read into memory,
// so editing the folder afterwards never changes what old URLs serve.
struct DevWebAppVersion {
  std::string applicationPath;  // without leading or trailing "/", e.g. "MyApp"
  std::string versionToken;
  std::map<std::string, DevWebAppFile> files;  // by path relative to the app, e.g. "js/a.js"
  nlohmann::json manifest;                     // the "manifest.json" document
  std::string moduleInfo;                      // the "moduleservices/moduleinfo" document
  // The publisher's Ed25519 signature over the manifest's bytes as served ("manifest.json.sig");
  // empty when the version is not signed.
  std::string manifestSignature;

  // "/MyApp/js/a.js?<content hash>" (the version token for index.html, the manifest and the
  // module information).
  std::string versionedPath(const std::string& relativePath) const;
  // "/MyApp/index.html?<token>".
  std::string startPagePath() const { return versionedPath("index.html"); }
};

struct DevPublishOptions {
  // Alias to target, both absolute paths ("/MyApp/") or relative to the app ("home" -> "index.html").
  // Without any given, the aliases of the folder's own "manifest.json" are kept (an app declares
  // them once, beside its files). Every file is an alias of itself either way (TWWebAppFolder).
  std::map<std::string, std::string> urlMappings;
  std::map<std::string, std::string> urlMappingsNoCache;
  // Fixed token; by default the folder's own (TWWebAppFolder::versionToken), the one
  // tidewell-manifest gives the same folder.
  std::optional<std::string> versionToken;
  // Signs the version with this Ed25519 private key (PEM): the manifest gains each file's SHA-256
  // ("urlSha256") and is served with its signature. Publishing throws for a key that is not one.
  std::optional<std::string> signingKeyPem;
};

// What a request is answered with.
struct DevServedResource {
  std::string body;
  std::string mimeType;
};

// Every version of every web app the server publishes; several per app at once, the latest
// being the one unversioned URLs get. Any thread.
class DevWebAppCatalog {
 public:
  // Publishes folder (all files below it, recursively) as a new version of applicationPath.
  // Throws std::runtime_error when the folder cannot be read.
  std::shared_ptr<const DevWebAppVersion> publish(const std::string& applicationPath,
                                                  const std::filesystem::path& folder,
                                                  const DevPublishOptions& options = {});

  // The version folder would become, without publishing it.
  static DevWebAppVersion describe(const std::string& applicationPath, const std::filesystem::path& folder,
                                   const DevPublishOptions& options = {});

  std::vector<std::shared_ptr<const DevWebAppVersion>> versions(const std::string& applicationPath) const;
  std::shared_ptr<const DevWebAppVersion> latest(const std::string& applicationPath) const;

  // The resource for a request path and raw query: a query naming a content hash or a version
  // token picks the version that has it; anything else gets the latest version holding the path.
  std::optional<DevServedResource> resolve(const std::string& path, const std::string& query) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::shared_ptr<const DevWebAppVersion>>> apps_;
};

// The MIME type the server answers a file with, by extension.
std::string devMimeTypeForPath(const std::string& path);

}  // namespace tw
