#include "apps/devserver/DevWebAppCatalog.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "cache/TWFileChecksum.h"
#include "platform/Crypto.h"
#include "platform/Ed25519.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kManifestName = "manifest.json";
constexpr const char* kModuleInfoName = "moduleservices/moduleinfo";
constexpr const char* kTokenPlaceholder = "{{versionToken}}";
constexpr const char* kSignatureName = "manifest.json.sig";

std::string trimSlashes(std::string text) {
  while (!text.empty() && text.front() == '/') text.erase(text.begin());
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

bool isStartPage(const std::string& relativePath) {
  return relativePath == "index.html" || (relativePath.size() > 11 && relativePath.ends_with("/index.html"));
}

// These carry the version token instead of a content hash, in their query and inside them.
bool carriesVersionToken(const std::string& relativePath) {
  return isStartPage(relativePath) || relativePath == kManifestName || relativePath == kModuleInfoName;
}

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("devserver: cannot read " + path.string());
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

// The start page tells the web app's loader which version it is.
std::string withVersionToken(std::string html, const std::string& token) {
  if (html.find(kTokenPlaceholder) != std::string::npos) {
    for (size_t at = html.find(kTokenPlaceholder); at != std::string::npos;
         at = html.find(kTokenPlaceholder, at + token.size())) {
      html.replace(at, std::string(kTokenPlaceholder).size(), token);
    }
    return html;
  }
  std::string script =
      "<script>window.TWManifestLoader = window.TWManifestLoader || {}; "
      "TWManifestLoader.indexVersionToken = \"" +
      token + "\";</script>";
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t head = lower.find("<head");
  size_t insertAt = head == std::string::npos ? 0 : lower.find('>', head);
  insertAt = insertAt == std::string::npos ? 0 : (head == std::string::npos ? 0 : insertAt + 1);
  html.insert(insertAt, script);
  return html;
}

// "%2B" and "+" both stand for "+" in a content hash ("+" is never a blank here).
std::string percentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The manifest is JSON text, and JSON text cannot hold a name that is not UTF-8.
bool isUtf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

std::string absolutePath(const std::string& app, const std::string& path) {
  return path.starts_with("/") ? path : "/" + app + "/" + path;
}

// The aliases the folder's own "manifest.json" declares (targets without their version suffix,
// which named the folder's earlier content).
std::map<std::string, std::string> declaredAliases(const fs::path& folder, const char* table) {
  std::map<std::string, std::string> aliases;
  std::ifstream in(folder / kManifestName, std::ios::binary);
  if (!in) return aliases;
  nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
  if (!document.is_object() || !document.contains("manifest") || !document["manifest"].is_object()) {
    return aliases;
  }
  const nlohmann::json& manifest = document["manifest"];
  auto it = manifest.find(table);
  if (it == manifest.end() || !it->is_object()) return aliases;
  for (const auto& [alias, target] : it->items()) {
    if (!target.is_string()) continue;
    const std::string text = target.get<std::string>();
    aliases[alias] = text.substr(0, text.find('?'));
  }
  return aliases;
}

DevWebAppVersion buildVersion(const std::string& applicationPath, const fs::path& folder,
                              const DevPublishOptions& options, const std::string& tokenSalt) {
  if (!fs::is_directory(folder)) throw std::runtime_error("devserver: not a folder: " + folder.string());
  DevWebAppVersion version;
  version.applicationPath = trimSlashes(applicationPath);
  const std::string& app = version.applicationPath;

  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    std::string relative = fs::relative(item.path(), folder).generic_string();
    if (relative == kManifestName) continue;  // the server writes its own
    // Refused here, naming the file, rather than on every later writing or serving of the manifest.
    if (!isUtf8(relative)) throw std::runtime_error("devserver: file name is not UTF-8: " + relative);
    DevWebAppFile file;
    file.content = readWhole(item.path());
    file.contentHash = TWFileChecksum::contentHashOfData(file.content);
    file.mimeType = devMimeTypeForPath(relative);
    version.files.emplace(relative, std::move(file));
  }

  if (options.versionToken) {
    version.versionToken = *options.versionToken;
  } else {
    std::string listing = app + "\n" + tokenSalt;
    for (const auto& [path, file] : version.files) listing += path + " " + file.contentHash + "\n";
    version.versionToken = TWFileChecksum::contentHashOfData(listing);
  }
  const std::string& token = version.versionToken;

  for (auto& [path, file] : version.files) {
    if (isStartPage(path)) file.content = withVersionToken(std::move(file.content), token);
  }

  nlohmann::json urlVersions = nlohmann::json::object();
  for (const auto& [path, file] : version.files) {
    urlVersions["/" + app + "/" + path] = "?" + (isStartPage(path) ? token : file.contentHash);
  }
  urlVersions["/" + app + "/" + kManifestName] = "?" + token;
  urlVersions["/" + app + "/" + kModuleInfoName] = "?" + token;

  DevPublishOptions declared = options;
  if (declared.urlMappings.empty() && declared.urlMappingsNoCache.empty()) {
    declared.urlMappings = declaredAliases(folder, "urlMappings");
    declared.urlMappingsNoCache = declaredAliases(folder, "urlMappingsNoCache");
  }
  nlohmann::json mappings = nlohmann::json::object();
  nlohmann::json mappingsNoCache = nlohmann::json::object();
  for (const auto& [alias, target] : declared.urlMappings)
    mappings[absolutePath(app, alias)] = absolutePath(app, target);
  for (const auto& [alias, target] : declared.urlMappingsNoCache)
    mappingsNoCache[absolutePath(app, alias)] = absolutePath(app, target);
  if (declared.urlMappings.empty() && version.files.count("index.html"))
    mappings["/" + app + "/"] = "/" + app + "/index.html";

  version.moduleInfo = nlohmann::json{{"versionToken", token}, {"applicationPath", app}}.dump();
  // What each file weighs, so the shell can tell before downloading whether a version fits.
  nlohmann::json urlSizes = nlohmann::json::object();
  for (const auto& [path, file] : version.files) urlSizes["/" + app + "/" + path] = file.content.size();
  urlSizes["/" + app + "/" + kModuleInfoName] = version.moduleInfo.size();

  version.manifest = {{"manifest",
                       {{"versionToken", token},
                        {"urlVersions", urlVersions},
                        {"urlMappings", mappings},
                        {"urlMappingsNoCache", mappingsNoCache},
                        {"urlSizes", urlSizes}}}};
  if (options.signingKeyPem) {
    // A signed version names each file's SHA-256 beside its MD5, and the signature covers the
    // manifest's exact bytes as they are served.
    nlohmann::json urlSha256 = nlohmann::json::object();
    for (const auto& [path, file] : version.files)
      urlSha256["/" + app + "/" + path] = sha256Hex(file.content);
    urlSha256["/" + app + "/" + kModuleInfoName] = sha256Hex(version.moduleInfo);
    version.manifest["manifest"]["urlSha256"] = std::move(urlSha256);
    auto signature = signEd25519(*options.signingKeyPem, version.manifest.dump());
    if (!signature) throw std::runtime_error("devserver: the signing key is not an Ed25519 private key");
    version.manifestSignature = *signature;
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
  std::string name = path.substr(path.find_last_of('/') + 1);
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return "application/octet-stream";
  std::string extension = name.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  auto it = types.find(extension);
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string DevWebAppVersion::versionedPath(const std::string& relativePath) const {
  std::string path = "/" + applicationPath + "/" + relativePath;
  if (carriesVersionToken(relativePath)) return path + "?" + versionToken;
  auto it = files.find(relativePath);
  return it == files.end() ? path : path + "?" + it->second.contentHash;
}

std::shared_ptr<const DevWebAppVersion> DevWebAppCatalog::publish(const std::string& applicationPath,
                                                                  const fs::path& folder,
                                                                  const DevPublishOptions& options) {
  uint64_t sequence;
  {
    std::lock_guard lock(mutex_);
    sequence = ++publications_;
  }
  // The publication count in the token: the same folder published twice is two versions.
  auto version = std::make_shared<DevWebAppVersion>(
      buildVersion(applicationPath, folder, options, std::to_string(sequence) + "\n"));
  std::lock_guard lock(mutex_);
  apps_[version->applicationPath].push_back(version);
  return version;
}

DevWebAppVersion DevWebAppCatalog::describe(const std::string& applicationPath, const fs::path& folder,
                                            const DevPublishOptions& options) {
  return buildVersion(applicationPath, folder, options, "");
}

std::vector<std::shared_ptr<const DevWebAppVersion>> DevWebAppCatalog::versions(
    const std::string& applicationPath) const {
  std::lock_guard lock(mutex_);
  auto it = apps_.find(trimSlashes(applicationPath));
  return it == apps_.end() ? std::vector<std::shared_ptr<const DevWebAppVersion>>{} : it->second;
}

std::shared_ptr<const DevWebAppVersion> DevWebAppCatalog::latest(const std::string& applicationPath) const {
  auto all = versions(applicationPath);
  return all.empty() ? nullptr : all.back();
}

std::optional<DevServedResource> DevWebAppCatalog::resolve(const std::string& path,
                                                           const std::string& rawQuery) const {
  std::string query = percentDecoded(rawQuery);
  std::vector<std::shared_ptr<const DevWebAppVersion>> candidates;
  std::string relative;
  {
    std::lock_guard lock(mutex_);
    // The longest application path that prefixes the request path.
    size_t best = 0;
    for (const auto& [app, versions] : apps_) {
      std::string prefix = "/" + app + "/";
      if ((path.starts_with(prefix) || path == "/" + app) && prefix.size() > best) {
        best = prefix.size();
        candidates = versions;
        relative = path.size() >= prefix.size() ? path.substr(prefix.size()) : "";
      }
    }
  }
  if (candidates.empty()) return std::nullopt;
  if (relative.empty() || relative.ends_with("/")) relative += "index.html";

  auto serve = [&](const DevWebAppVersion& version) -> std::optional<DevServedResource> {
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
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    if (auto resource = serve(**it)) return resource;
  }
  return std::nullopt;
}

}  // namespace tw
