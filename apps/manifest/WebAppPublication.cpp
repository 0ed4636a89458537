/*
 * Builds and writes one publishable version of a web app. The constructor takes the folder's token
 * and manifest, adds urlPatches from earlier versions, and then signs the finished manifest with
 * the next sequence. writeTo lays out the served files, module info, patches and signature, then
 * writes the manifest last, under outFolder/<app>. publishedSequence reads the sequence of the
 * manifest the output folder already holds, for the caller to pass in as previousSequence.
 */
#include "apps/manifest/WebAppPublication.h"

#include <stdexcept>

#include "platform/AtomicFile.h"

namespace tw {
namespace {

void writeFile(const std::filesystem::path& file, const std::string& content) {
  std::error_code created;
  // An existing folder sets no error, so repeated publishes into the same tree proceed.
  std::filesystem::create_directories(file.parent_path(), created);
  if (created) {
    throw std::runtime_error("cannot create " + file.parent_path().string() + ": " + created.message());
  }
  if (const Status written = writeFileAtomically(file, content); !written.isOk()) {
    throw std::runtime_error(written.message());
  }
}

// A page (or a folder's page) or a script, by its address.
bool isPageOrScript(const std::string& path) {
  // For example, "/mail/" and "/mail/index.html" match, while "/mail/logo.png" does not.
  for (const char* ending : {"/", ".html", ".htm", ".js", ".mjs"}) {
    if (path.ends_with(ending)) return true;
  }
  return false;
}

}  // namespace

WebAppPublication::WebAppPublication(TWWebAppFolder folder, const std::optional<std::string>& signingKeyPem,
                                     std::optional<uint64_t> previousSequence,
                                     const std::vector<WebAppPatches::EarlierVersion>& earlier)
    : folder_(std::move(folder)), token_(folder_.versionToken()), manifest_(folder_.manifest(token_)) {
  if (!earlier.empty()) {
    patches_.emplace(folder_, token_, earlier);
    // Before the signature: what a patch is and which file it rebuilds is signed with the rest.
    if (!patches_->table().empty()) manifest_["manifest"]["urlPatches"] = patches_->table();
  }
  if (!signingKeyPem) return;
  // The sequence is chosen only when signing; an unsigned version leaves sequence_ empty.
  sequence_ = TWWebAppFolder::nextSequence(previousSequence);
  signature_ = folder_.sign(manifest_, token_, *signingKeyPem, *sequence_);
}

std::optional<uint64_t> WebAppPublication::publishedSequence(const std::filesystem::path& outFolder,
                                                             const std::string& applicationPath) {
  const std::optional<std::string> text =
      readWholeFile(outFolder / applicationPath / TWWebAppFolder::kManifestName);
  if (!text) return std::nullopt;
  // A missing file, bad JSON, or a sequence that is absent or not an unsigned number all give
  // nullopt.
  const nlohmann::json published = nlohmann::json::parse(*text, nullptr, false);
  if (!published.is_object() || !published.contains("manifest") || !published["manifest"].is_object())
    return std::nullopt;
  const auto sequence = published["manifest"].find("sequence");
  if (sequence == published["manifest"].end() || !sequence->is_number_unsigned()) return std::nullopt;
  return sequence->get<uint64_t>();
}

std::string WebAppPublication::manifestBytes() const { return manifestDocument().dump(); }

std::vector<std::string> WebAppPublication::liveCodeAddresses() const {
  std::vector<std::string> live;
  // An alias counts when either it or its target looks like a page or script.
  for (const auto& [alias, target] : folder_.aliases().noCache) {
    if (isPageOrScript(alias) || isPageOrScript(target)) live.push_back(alias);
  }
  return live;
}

void WebAppPublication::writeTo(const std::filesystem::path& outFolder) const {
  const std::filesystem::path root = outFolder / folder_.applicationPath();
  for (const auto& [path, file] : folder_.files()) {
    // Content as served, so start pages carry this version's token.
    writeFile(root / path, folder_.servedContent(path, token_));
  }
  writeFile(root / TWWebAppFolder::kModuleInfoName, folder_.moduleInfo(token_));
  if (patches_) {
    for (const auto& [path, patch] : patches_->files()) writeFile(root / path, patch);
  }
  // The signature is written before the manifest, so a client that sees the new manifest also
  // finds its signature.
  if (!signature_.empty()) writeFile(root / TWWebAppFolder::kSignatureName, signature_);
  writeFile(root / TWWebAppFolder::kManifestName, manifestBytes());
}

}  // namespace tw
