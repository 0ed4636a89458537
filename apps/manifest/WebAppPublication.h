#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "cache/TWWebAppFolder.h"

namespace tw {

// One version of a web app laid out for an ordinary static HTTPS host (nginx, a CDN, an object
// store), which serves it unchanged and ignores the version queries:
//   <out>/<app>/manifest.json              the manifest, compact JSON
//   <out>/<app>/<path>                     every file of the folder; start pages with their token
//   <out>/<app>/moduleservices/moduleinfo  the module information
class WebAppPublication {
 public:
  explicit WebAppPublication(TWWebAppFolder folder);

  const std::string& versionToken() const { return token_; }
  // The manifest the host serves: the one place it is built.
  nlohmann::json manifestDocument() const;
  // The manifest's exact bytes as the host serves them.
  std::string manifestBytes() const;

  // Writes the tree under outFolder/<app>/, each file whole (through a temporary file) and the
  // manifest last, so a client that reads the new manifest finds every file it lists. Files of
  // earlier versions stay: clients still caching one may ask for them. Throws std::runtime_error
  // naming what could not be written.
  void writeTo(const std::filesystem::path& outFolder) const;

 private:
  TWWebAppFolder folder_;
  std::string token_;
};

}  // namespace tw
