#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "apps/manifest/WebAppPatches.h"
#include "cache/TWWebAppFolder.h"

namespace tw {

// One version of a web app laid out for an ordinary static HTTPS host (nginx, a CDN, an object
// store), which serves it unchanged and ignores the version queries:
//   <out>/<app>/manifest.json              the manifest, compact JSON
//   <out>/<app>/<path>                     every file of the folder; start pages with their token
//   <out>/<app>/moduleservices/moduleinfo  the module information
//   <out>/<app>/manifest.json.sig          the manifest's signature, for a signed version
//   <out>/<app>/tidewell-patches/...       patches from earlier versions' files (WebAppPatches)
class WebAppPublication {
 public:
  // With a signing key (an Ed25519 private key, PEM) the version is signed, with the sequence that
  // follows previousSequence (TWWebAppFolder::nextSequence); throws std::runtime_error when the key
  // is not one. With earlier versions, the manifest offers patches from their files ("urlPatches",
  // inside the signature of a signed version).
  explicit WebAppPublication(TWWebAppFolder folder, const std::optional<std::string>& signingKeyPem = {},
                             std::optional<uint64_t> previousSequence = std::nullopt,
                             const std::vector<WebAppPatches::EarlierVersion>& earlier = {});

  // The sequence of the signed version published in outFolder for applicationPath, if any: the
  // next signed publish there must record a larger one.
  static std::optional<uint64_t> publishedSequence(const std::filesystem::path& outFolder,
                                                   const std::string& applicationPath);

  const std::string& versionToken() const { return token_; }
  // The sequence recorded in the signed manifest; absent when not signed.
  std::optional<uint64_t> sequence() const { return sequence_; }
  // The patches offered, when earlier versions were given.
  const std::optional<WebAppPatches>& patches() const { return patches_; }
  // The manifest the host serves (with "urlSha256" when signed).
  const nlohmann::json& manifestDocument() const { return manifest_; }
  // The manifest's exact bytes as the host serves them.
  std::string manifestBytes() const;
  // The no-cache addresses that are pages or scripts: a running app loads them from the server
  // while online, outside what a signature covers. Sorted.
  std::vector<std::string> liveCodeAddresses() const;

  // Writes the tree under outFolder/<app>/, each file whole (through a temporary file) and the
  // manifest last, so a client that reads the new manifest finds every file it lists. Files of
  // earlier versions stay: clients still caching one may ask for them. Throws std::runtime_error
  // naming what could not be written.
  void writeTo(const std::filesystem::path& outFolder) const;

 private:
  TWWebAppFolder folder_;
  std::string token_;
  nlohmann::json manifest_;
  std::optional<WebAppPatches> patches_;
  std::string signature_;  // empty: not signed
  std::optional<uint64_t> sequence_;
};

}  // namespace tw
