#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tw {

// One file of a web-app folder.
struct TWWebAppFile {
  std::string content;
  std::string contentHash;  // TWFileChecksum::contentHashOfData(content)
};

// Alias tables: alias path to target path, each absolute ("/MyApp/home") or relative to the app
// ("home"); targets name a file of the folder, without a version suffix.
struct TWWebAppAliases {
  std::map<std::string, std::string> cached;   // "urlMappings"
  std::map<std::string, std::string> noCache;  // "urlMappingsNoCache"

  bool empty() const { return cached.empty() && noCache.empty(); }
};

// A web-app folder read as one version of the app: its files with their content hashes and the
// aliases it declares. The development server publishes versions and tidewell-manifest writes
// shipped and published manifests from this one description, so a folder is the same version,
// with the same token, whichever of them made it. Immutable once read; any thread.
class TWWebAppFolder {
 public:
  static constexpr const char* kManifestName = "manifest.json";
  static constexpr const char* kModuleInfoName = "moduleservices/moduleinfo";
  static constexpr const char* kSignatureName = "manifest.json.sig";

  // Reads every regular file below folder (recursively), except the folder's own "manifest.json",
  // whose aliases that name a file of the folder are kept instead (their version suffixes named
  // earlier content and are dropped). aliases, when not empty, replace the declared ones. Throws
  // std::runtime_error naming the folder or file that cannot be read, or a file name the manifest's JSON
  // cannot hold.
  static TWWebAppFolder read(const std::string& applicationPath, const std::filesystem::path& folder,
                             const TWWebAppAliases& aliases = {});

  // The application path without leading or trailing "/", e.g. "MyApp".
  const std::string& applicationPath() const { return applicationPath_; }
  // By path relative to the folder, with "/" separators, e.g. "js/a.js".
  const std::map<std::string, TWWebAppFile>& files() const { return files_; }
  // The declared (or given) aliases, absolute.
  const TWWebAppAliases& aliases() const { return aliases_; }
  // The manifest's alias tables: every file and every folder of an index.html, then the aliases.
  TWWebAppAliases aliasTables() const;

  // The version token of this content: a content hash of the application path, every file's
  // path and content hash, and the manifest's alias tables. Equal folders give equal tokens in
  // every run, and writing the manifest into the folder does not change its token.
  std::string versionToken() const;

  // The manifest of this version under token. Every file is listed with its content hash (start
  // pages, the manifest and the module information with the token) and is an alias of itself,
  // so any address of the app is served from the cached copy; a folder holding "index.html" is
  // an alias of it too ("/MyApp/" and "/MyApp/docs/"). Declared aliases are kept and win over
  // these; a no-cache alias takes its path out of the cached table. "urlSizes" gives each file's
  // size as served.
  nlohmann::json manifest(const std::string& token) const;

  // Signs manifest (this version's, under token) with an Ed25519 private key (PEM): adds
  // "urlSha256", each file's SHA-256 as served beside its content hash, and "sequence", and gives
  // the Base64 signature of the manifest's exact bytes as served (manifest.dump()), the content of
  // "manifest.json.sig". Throws std::runtime_error when the key is not an Ed25519 private key.
  std::string sign(nlohmann::json& manifest, const std::string& token, const std::string& privateKeyPem,
                   uint64_t sequence) const;

  // The sequence of a signed publish that follows one with previous (absent: none known): the
  // publish time in seconds since 1970, or previous + 1 when that is larger. Apps refuse a signed
  // version whose sequence is below the newest they have taken, so the number only ever grows,
  // even for two publishes within a second or from a machine whose clock is behind.
  static uint64_t nextSequence(std::optional<uint64_t> previous);

  // The module-information document of this version.
  std::string moduleInfo(const std::string& token) const;

  // The content a file is served with: a start page carries the token that names its version.
  std::string servedContent(const std::string& relativePath, const std::string& token) const;

  // applicationPath without the leading and trailing "/" it may have been given with ("/MyApp/" is
  // "MyApp").
  static std::string trimmedApplicationPath(std::string applicationPath);
  // "index.html" at any depth.
  static bool isStartPage(const std::string& relativePath);
  // Start pages, the manifest and the module information: versioned by the token rather than by
  // a content hash.
  static bool carriesVersionToken(const std::string& relativePath);
  // html with the line that tells the web app's loader which version it is: written in place of
  // every "{{versionToken}}", or as a script at the start of the head (else of the document).
  static std::string startPageWithToken(std::string html, const std::string& token);

 private:
  std::string applicationPath_;
  std::map<std::string, TWWebAppFile> files_;
  TWWebAppAliases aliases_;
};

}  // namespace tw
