// A web-app manifest as the bundle or the server gives it: the JSON text is parsed as the
// pre-bundle reads it, then read into a TWManifest.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cache/TWManifestParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Json root = Json::parse(text, nullptr, false);
  if (root.is_discarded()) return 0;
  const TWManifestParser& parser = TWManifestParser::sharedInstance();
  std::optional<TWManifest> manifest = parser.getManifestInfo(&root);
  std::optional<std::string> version = parser.getManifestVersion(&root);
  parser.getManifestUrl(version);
  if (manifest) parser.getManifestUrl(manifest->versionToken());
  return 0;
}
