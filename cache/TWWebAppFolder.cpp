/*
 * Turns a folder of web-app files into a publishable version. read loads every regular file with
 * its content hash and settles the alias tables; versionToken hashes a listing of files and
 * aliases; manifest builds the manifest JSON for that token; sign adds per-file SHA-256 digests
 * and a sequence before signing the dumped text. Start pages are served with the token put into
 * them, so their sizes and digests are computed on the served bytes, not on the bytes from disk.
 * All state is held in files_, aliases_ and applicationPath_, which read fills.
 */
#include "cache/TWWebAppFolder.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <optional>
#include <stdexcept>

#include "cache/TWFileChecksum.h"
#include "platform/AtomicFile.h"
#include "platform/Crypto.h"
#include "platform/Ed25519.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTokenPlaceholder = "{{versionToken}}";

std::string readWhole(const fs::path& path) {
  std::optional<std::string> content = readWholeFile(path);
  if (!content) throw std::runtime_error("cannot read " + path.string());
  return std::move(*content);
}

// The manifest is JSON text, and JSON text cannot hold a name that is not UTF-8.
bool isUtf8(const std::string& text) {
  // Building a json from the string does not check it; dump throws type_error on bytes that are
  // not valid UTF-8, and this test relies on that.
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

std::string absolutePath(const std::string& app, const std::string& path) {
  // With app "App", "a.js" becomes "/App/a.js", while "/x.js" stays as it is.
  return path.starts_with("/") ? path : "/" + app + "/" + path;
}

std::map<std::string, std::string> absoluteTable(const std::string& app,
                                                 const std::map<std::string, std::string>& table) {
  std::map<std::string, std::string> absolute;
  for (const auto& [alias, target] : table) absolute[absolutePath(app, alias)] = absolutePath(app, target);
  return absolute;
}

// One alias table of the folder's own manifest, targets without their version suffix.
std::map<std::string, std::string> declaredTable(const nlohmann::json& manifest, const char* table) {
  std::map<std::string, std::string> aliases;
  auto it = manifest.find(table);
  if (it == manifest.end() || !it->is_object()) return aliases;
  for (const auto& [alias, target] : it->items()) {
    if (!target.is_string()) continue;
    const std::string text = target.get<std::string>();
    // The "?suffix" is dropped so that targets compare with plain file paths.
    aliases[alias] = text.substr(0, text.find('?'));
  }
  return aliases;
}

TWWebAppAliases declaredAliases(const fs::path& folder) {
  std::optional<std::string> text = readWholeFile(folder / TWWebAppFolder::kManifestName);
  if (!text) return {};
  nlohmann::json document = nlohmann::json::parse(*text, nullptr, false);
  // An unreadable or malformed manifest declares no aliases.
  if (!document.is_object() || !document.contains("manifest") || !document["manifest"].is_object()) return {};
  const nlohmann::json& manifest = document["manifest"];
  return {declaredTable(manifest, "urlMappings"), declaredTable(manifest, "urlMappingsNoCache")};
}

}  // namespace

TWWebAppFolder TWWebAppFolder::read(const std::string& applicationPath, const fs::path& folder,
                                    const TWWebAppAliases& aliases) {
  std::error_code error;
  // The error_code form keeps a missing or unreachable path from throwing here; it ends up in the
  // runtime_error below.
  if (!fs::is_directory(folder, error)) throw std::runtime_error("not a folder: " + folder.string());
  TWWebAppFolder version;
  version.applicationPath_ = trimmedApplicationPath(applicationPath);
  const std::string& app = version.applicationPath_;

  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    std::string relative = fs::relative(item.path(), folder).generic_string();
    // Only a manifest at the top of the folder is skipped; one in a subfolder is read as an
    // ordinary file.
    if (relative == kManifestName) continue;  // written from the files, never one of them
    // Refused here, naming the file, rather than on every later writing or serving of the manifest.
    if (!isUtf8(relative)) throw std::runtime_error("file name is not UTF-8: " + relative);
    TWWebAppFile file;
    file.content = readWhole(item.path());
    file.contentHash = TWFileChecksum::contentHashOfData(file.content);
    version.files_.emplace(std::move(relative), std::move(file));
  }

  // Aliases given by the caller replace the folder's declared ones entirely, without a check that
  // their targets exist.
  if (!aliases.empty()) {
    version.aliases_ = {absoluteTable(app, aliases.cached), absoluteTable(app, aliases.noCache)};
    return version;
  }
  // The folder's manifest was written from an earlier content: of its aliases, those that still
  // name a file of the folder are declared; the ones every file gets anyway come back by themselves.
  const TWWebAppAliases declared = declaredAliases(folder);
  const std::string root = "/" + app + "/";
  auto keep = [&](const std::map<std::string, std::string>& table) {
    std::map<std::string, std::string> kept;
    for (const auto& [alias, target] : absoluteTable(app, table)) {
      // A declared alias survives only when its target lies under the root and names a file read
      // from the folder; for example, "/App/old.js" is dropped when old.js is gone.
      if (target.starts_with(root) && version.files_.count(target.substr(root.size()))) kept[alias] = target;
    }
    return kept;
  };
  version.aliases_ = {keep(declared.cached), keep(declared.noCache)};
  return version;
}

TWWebAppAliases TWWebAppFolder::aliasTables() const {
  const std::string root = "/" + applicationPath_ + "/";
  TWWebAppAliases tables;
  for (const auto& [path, file] : files_) {
    tables.cached[root + path] = root + path;
    // This strips the ten characters of "index.html", so "docs/index.html" is also reached as
    // "/App/docs/", and the root start page as "/App/".
    if (isStartPage(path)) tables.cached[root + path.substr(0, path.size() - 10)] = root + path;
  }
  for (const auto& [alias, target] : aliases_.cached) tables.cached[alias] = target;
  for (const auto& [alias, target] : aliases_.noCache) {
    tables.noCache[alias] = target;
    // A no-cache alias removes the implicit cached entry of the same name, unless the cached
    // aliases name it explicitly, in which case it stays in both tables.
    if (!aliases_.cached.count(alias)) tables.cached.erase(alias);
  }
  return tables;
}

std::string TWWebAppFolder::versionToken() const {
  std::string listing = applicationPath_ + "\n";
  // files_ and the alias tables are ordered maps, so the same files and aliases give the same
  // listing and token, while any change to a name, a content hash or an alias changes them.
  for (const auto& [path, file] : files_) listing += path + " " + file.contentHash + "\n";
  const TWWebAppAliases tables = aliasTables();
  for (const auto& [alias, target] : tables.cached) listing += "= " + alias + " " + target + "\n";
  for (const auto& [alias, target] : tables.noCache) listing += "~ " + alias + " " + target + "\n";
  return TWFileChecksum::contentHashOfData(listing);
}

nlohmann::json TWWebAppFolder::manifest(const std::string& token) const {
  const std::string root = "/" + applicationPath_ + "/";
  nlohmann::json urlVersions = nlohmann::json::object();
  for (const auto& [path, file] : files_) {
    // Start pages, the manifest and the module info carry the token as their suffix, so they
    // change with every version; other files carry their own content hash and keep their URL while
    // unchanged.
    urlVersions[root + path] = "?" + (carriesVersionToken(path) ? token : file.contentHash);
  }
  urlVersions[root + kManifestName] = "?" + token;
  urlVersions[root + kModuleInfoName] = "?" + token;
  // What each file weighs as served, so the shell can tell before downloading whether a version
  // fits on the disk.
  nlohmann::json urlSizes = nlohmann::json::object();
  for (const auto& [path, file] : files_) {
    // A start page's size is that of the page with the token put in, which differs from its size
    // on disk.
    urlSizes[root + path] = isStartPage(path) ? servedContent(path, token).size() : file.content.size();
  }
  urlSizes[root + kModuleInfoName] = moduleInfo(token).size();
  const TWWebAppAliases tables = aliasTables();
  return {{"manifest",
           {{"versionToken", token},
            {"urlVersions", std::move(urlVersions)},
            {"urlMappings", tables.cached},
            {"urlMappingsNoCache", tables.noCache},
            {"urlSizes", std::move(urlSizes)}}}};
}

std::string TWWebAppFolder::sign(nlohmann::json& manifest, const std::string& token,
                                 const std::string& privateKeyPem, uint64_t sequence) const {
  const std::string root = "/" + applicationPath_ + "/";
  nlohmann::json urlSha256 = nlohmann::json::object();
  for (const auto& [path, file] : files_) urlSha256[root + path] = sha256Hex(servedContent(path, token));
  urlSha256[root + kModuleInfoName] = sha256Hex(moduleInfo(token));
  manifest["manifest"]["urlSha256"] = std::move(urlSha256);
  // Both keys are set before dump(), so the signature is made over text that includes the digests
  // and the sequence.
  manifest["manifest"]["sequence"] = sequence;
  std::optional<std::string> signature = signEd25519(privateKeyPem, manifest.dump());
  if (!signature) throw std::runtime_error("the signing key is not an Ed25519 private key");
  return *signature;
}

uint64_t TWWebAppFolder::nextSequence(std::optional<uint64_t> previous) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const uint64_t published = now > 0 ? static_cast<uint64_t>(now) : 0;
  // Refusing a previous value at or above 2^63 − 1 keeps the result within a signed 64-bit number,
  // the bound that the version manifest parse enforces.
  if (previous && *previous >= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    throw std::runtime_error("the previous publish's sequence is too large to follow");
  }
  // The result is the seconds since the epoch, unless the previous sequence has reached them:
  // previous 1000 with now 990 gives 1001, so sequences still grow when the clock lags or two
  // publishes share a second.
  return previous && *previous >= published ? *previous + 1 : published;
}

std::string TWWebAppFolder::trimmedApplicationPath(std::string text) {
  while (!text.empty() && text.front() == '/') text.erase(text.begin());
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::string TWWebAppFolder::moduleInfo(const std::string& token) const {
  return nlohmann::json{{"versionToken", token}, {"applicationPath", applicationPath_}}.dump();
}

std::string TWWebAppFolder::servedContent(const std::string& relativePath, const std::string& token) const {
  auto it = files_.find(relativePath);
  if (it == files_.end()) return {};
  return isStartPage(relativePath) ? startPageWithToken(it->second.content, token) : it->second.content;
}

bool TWWebAppFolder::isStartPage(const std::string& relativePath) {
  return relativePath == "index.html" || relativePath.ends_with("/index.html");
}

bool TWWebAppFolder::carriesVersionToken(const std::string& relativePath) {
  return isStartPage(relativePath) || relativePath == kManifestName || relativePath == kModuleInfoName;
}

std::string TWWebAppFolder::startPageWithToken(std::string html, const std::string& token) {
  const std::string placeholder = kTokenPlaceholder;
  if (html.find(placeholder) != std::string::npos) {
    for (size_t at = html.find(placeholder); at != std::string::npos;
         at = html.find(placeholder, at + token.size())) {
      html.replace(at, placeholder.size(), token);
    }
    return html;
  }
  const std::string script =
      "<script>window.TWManifestLoader = window.TWManifestLoader || {}; "
      "TWManifestLoader.indexVersionToken = \"" +
      token + "\";</script>";
  std::string lower = html;
  // Per-byte tolower keeps lower the same length as html, so offsets found in lower also index
  // html.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // "<head>" or "<head ...>", not "<header>".
  size_t head = lower.find("<head");
  // Matches whose sixth character is neither '>' nor whitespace, such as "<header>", are skipped;
  // a "<head" at the very end stops the loop and, since it has no '>', sends the script to the
  // start.
  while (head != std::string::npos && head + 5 < lower.size() && lower[head + 5] != '>' &&
         !std::isspace(static_cast<unsigned char>(lower[head + 5]))) {
    head = lower.find("<head", head + 5);
  }
  const size_t headEnd = head == std::string::npos ? std::string::npos : lower.find('>', head);
  // Without a usable <head> tag, the script goes at the very start of the page.
  html.insert(headEnd == std::string::npos ? 0 : headEnd + 1, script);
  return html;
}

}  // namespace tw
