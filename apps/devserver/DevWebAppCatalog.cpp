/*
 * Turns folders into in-memory versions, kept in a list per application path, and answers request
 * paths from those versions. publish builds each version under the catalog lock, so the signing
 * sequence can be taken from the versions already there. resolve copies the candidate list under
 * the lock and then matches without it; the shared versions are const, so matching needs no lock.
 * A query that names a version's token or a file's content hash picks that version; otherwise the
 * newest version that holds the path answers.
 */
#include "apps/devserver/DevWebAppCatalog.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "cache/TWWebAppFolder.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kManifestName = TWWebAppFolder::kManifestName;
constexpr const char* kModuleInfoName = TWWebAppFolder::kModuleInfoName;
constexpr const char* kSignatureName = TWWebAppFolder::kSignatureName;

// "%2B" and "+" both stand for "+" in a content hash ("+" is never a blank here).
std::string percentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      // Two hex digits give 0 to 255, so the cast to char never loses a value.
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The sequence signed into the version's manifest, if any.
std::optional<uint64_t> sequenceOf(const DevWebAppVersion& version) {
  // The sequence sits under the "manifest" key; a missing value, or one that is negative or not an
  // integer, counts as no sequence.
  const auto& body = version.manifest["manifest"];
  const auto sequence = body.find("sequence");
  if (sequence == body.end() || !sequence->is_number_unsigned()) return std::nullopt;
  return sequence->get<uint64_t>();
}

DevWebAppVersion buildVersion(const std::string& applicationPath, const fs::path& folder,
                              const DevPublishOptions& options, std::optional<uint64_t> previousSequence) {
  TWWebAppFolder source;
  try {
    source = TWWebAppFolder::read(applicationPath, folder, {options.urlMappings, options.urlMappingsNoCache});
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(std::string("devserver: ") + error.what());
  }
  DevWebAppVersion version;
  version.applicationPath = source.applicationPath();
  // The chosen token is handed to servedContent, manifest, moduleInfo and sign, so all the
  // documents of one version carry the same token.
  version.versionToken = options.versionToken.value_or(source.versionToken());
  const std::string& token = version.versionToken;
  for (const auto& [path, file] : source.files()) {
    version.files.emplace(
        path, DevWebAppFile{source.servedContent(path, token), file.contentHash, devMimeTypeForPath(path)});
  }
  version.manifest = source.manifest(token);
  version.moduleInfo = source.moduleInfo(token);
  // The version is signed only when a key is given; with no earlier signed version,
  // previousSequence is empty.
  if (options.signingKeyPem) {
    try {
      version.manifestSignature = source.sign(version.manifest, token, *options.signingKeyPem,
                                              TWWebAppFolder::nextSequence(previousSequence));
    } catch (const std::runtime_error& error) {
      throw std::runtime_error(std::string("devserver: ") + error.what());
    }
  }
  return version;
}

}  // namespace

std::string devMimeTypeForPath(const std::string& path) {
  static const std::map<std::string, std::string> types = {{"html", "text/html; charset=utf-8"},
                                                           {"htm", "text/html; charset=utf-8"},
                                                           {"js", "text/javascript; charset=utf-8"},
                                                           {"mjs", "text/javascript; charset=utf-8"},
                                                           {"css", "text/css; charset=utf-8"},
                                                           {"json", "application/json; charset=utf-8"},
                                                           {"txt", "text/plain; charset=utf-8"},
                                                           {"xml", "application/xml"},
                                                           {"png", "image/png"},
                                                           {"gif", "image/gif"},
                                                           {"jpg", "image/jpeg"},
                                                           {"jpeg", "image/jpeg"},
                                                           {"svg", "image/svg+xml"},
                                                           {"ico", "image/x-icon"},
                                                           {"webp", "image/webp"},
                                                           {"woff", "font/woff"},
                                                           {"woff2", "font/woff2"},
                                                           {"ttf", "font/ttf"},
                                                           {"wav", "audio/wav"},
                                                           {"mp3", "audio/mpeg"},
                                                           {"wasm", "application/wasm"},
                                                           {"pdf", "application/pdf"},
                                                           {"manifest", "application/json; charset=utf-8"}};
  // With no "/" in the path, npos + 1 wraps to 0 and the whole path is the name.
  std::string name = path.substr(path.find_last_of('/') + 1);
  size_t dot = name.find_last_of('.');
  // Names such as "README" or "file." (empty extension) fall back to application/octet-stream.
  if (dot == std::string::npos) return "application/octet-stream";
  std::string extension = name.substr(dot + 1);
  // Lowercasing makes "A.JS" map to the same type as "a.js".
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  auto it = types.find(extension);
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string DevWebAppVersion::versionedPath(const std::string& relativePath) const {
  std::string path = "/" + applicationPath + "/" + relativePath;
  // Files that carry the version token get it as their query; other known files get their content
  // hash; an unknown path gets no query at all.
  if (TWWebAppFolder::carriesVersionToken(relativePath)) return path + "?" + versionToken;
  auto it = files.find(relativePath);
  return it == files.end() ? path : path + "?" + it->second.contentHash;
}

std::shared_ptr<const DevWebAppVersion> DevWebAppCatalog::publish(const std::string& applicationPath,
                                                                  const fs::path& folder,
                                                                  const DevPublishOptions& options) {
  // Under the lock throughout: each signed version of an app gets a larger sequence than the last.
  std::lock_guard lock(mutex_);
  // operator[] creates an empty list for a new app. The key is the trimmed path, the same form
  // versions() looks up.
  auto& published = apps_[TWWebAppFolder::trimmedApplicationPath(applicationPath)];
  std::optional<uint64_t> previousSequence;
  // The maximum is taken over all earlier versions, not only the last: with sequences 3, none and
  // 5, previousSequence is 5.
  for (const auto& earlier : published) {
    if (auto sequence = sequenceOf(*earlier))
      previousSequence = std::max(previousSequence.value_or(0), *sequence);
  }
  // If buildVersion throws, nothing is pushed, and a new app is left with an empty list.
  auto version =
      std::make_shared<DevWebAppVersion>(buildVersion(applicationPath, folder, options, previousSequence));
  published.push_back(version);
  return version;
}

DevWebAppVersion DevWebAppCatalog::describe(const std::string& applicationPath, const fs::path& folder,
                                            const DevPublishOptions& options) {
  // There is no lock and no earlier sequence here, so a signed description always gets the
  // sequence that follows none.
  return buildVersion(applicationPath, folder, options, std::nullopt);
}

std::vector<std::shared_ptr<const DevWebAppVersion>> DevWebAppCatalog::versions(
    const std::string& applicationPath) const {
  std::lock_guard lock(mutex_);
  auto it = apps_.find(TWWebAppFolder::trimmedApplicationPath(applicationPath));
  // The vector is returned as a copy, so callers can iterate over it after the lock is released.
  return it == apps_.end() ? std::vector<std::shared_ptr<const DevWebAppVersion>>{} : it->second;
}

std::shared_ptr<const DevWebAppVersion> DevWebAppCatalog::latest(const std::string& applicationPath) const {
  auto all = versions(applicationPath);
  return all.empty() ? nullptr : all.back();
}

std::optional<DevServedResource> DevWebAppCatalog::resolve(const std::string& path,
                                                           const std::string& rawQuery) const {
  // Decoding comes before comparison, so a query with "%2B" still matches a hash containing "+".
  std::string query = percentDecoded(rawQuery);
  std::vector<std::shared_ptr<const DevWebAppVersion>> candidates;
  std::string relative;
  {
    std::lock_guard lock(mutex_);
    // The longest application path that prefixes the request path.
    size_t best = 0;
    for (const auto& [app, versions] : apps_) {
      std::string prefix = "/" + app + "/";
      // Apps "A" and "A/B" both prefix "/A/B/x.js"; "/A/B/" is longer, so A/B wins with relative
      // "x.js". The bare "/A" with no trailing slash matches and leaves relative empty.
      if ((path.starts_with(prefix) || path == "/" + app) && prefix.size() > best) {
        best = prefix.size();
        candidates = versions;
        relative = path.size() >= prefix.size() ? path.substr(prefix.size()) : "";
      }
    }
  }
  if (candidates.empty()) return std::nullopt;
  // "/MyApp" and "/MyApp/" serve "index.html"; "/MyApp/docs/" serves "docs/index.html".
  if (relative.empty() || relative.ends_with("/")) relative += "index.html";

  auto serve = [&](const DevWebAppVersion& version) -> std::optional<DevServedResource> {
    // The special names are checked before the files, so a folder file with one of these names is
    // never served.
    if (relative == kManifestName)
      return DevServedResource{version.manifest.dump(), "application/json; charset=utf-8"};
    if (relative == kModuleInfoName)
      return DevServedResource{version.moduleInfo, "application/json; charset=utf-8"};
    if (relative == kSignatureName) {
      if (version.manifestSignature.empty()) return std::nullopt;
      return DevServedResource{version.manifestSignature, "text/plain; charset=utf-8"};
    }
    auto it = version.files.find(relative);
    if (it == version.files.end()) return std::nullopt;
    return DevServedResource{it->second.content, it->second.mimeType};
  };

  // A version without a signature has none, whatever another version has.
  const bool namedOnly = relative == kSignatureName && !query.empty();
  if (!query.empty()) {
    // Named versions are tried newest first. A named version that lacks the resource falls through
    // to the next one, and then to the general search below, except for the signature.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
      const DevWebAppVersion& version = **it;
      auto file = version.files.find(relative);
      bool named =
          version.versionToken == query || (file != version.files.end() && file->second.contentHash == query);
      if (named) {
        if (auto resource = serve(version)) return resource;
        if (namedOnly) return std::nullopt;
      }
    }
  }
  // This is reached with no query, or with a query that names nothing: the newest version holding
  // the path answers, or none does.
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    if (auto resource = serve(**it)) return resource;
  }
  return std::nullopt;
}

}  // namespace tw
