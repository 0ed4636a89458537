// The cache manifest as a new start finds it on disk: the bytes go through the engine's whole load
// (integrity check against the stored hashes, property-list reading, the model built from it). A
// model that loads must write out again and read back the same.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "cache/TWFileChecksum.h"
#include "cache/TWNativeCache.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

namespace {

// One folder per fuzzing process, in memory where there is /dev/shm: every input writes the file.
const std::filesystem::path& root() {
  static const std::filesystem::path path = [] {
    std::filesystem::path base =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::filesystem::path folder = base / ("tidewell-fuzz-manifest-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "data" / "TWNativeCache");
    return folder;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  if (size == 0) return 0;
  // The first byte says which hash the user defaults hold: the file's, a pending one that is the
  // file's, or a stale one.
  const uint8_t mode = data[0] % 3;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  TWNativeCacheSettings settings;
  settings.applicationSupportDirectory = root() / "data";
  settings.bundleDirectory = root() / "bundle";
  const std::filesystem::path defaultsFile = root() / "defaults.json";
  std::filesystem::remove(defaultsFile);
  std::filesystem::remove(root() / "data" / "TWNativeCache" / TWNativeCache::kManifestFileName);
  settings.userDefaults = std::make_shared<UserDefaults>(defaultsFile);
  // Made without a manifest, so the start itself loads and cleans nothing; the load runs below.
  TWNativeCache engine(false, 10, 30, settings);

  {
    std::ofstream out(engine.manifestFilePath(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string hash = TWFileChecksum::contentHashOfData(bytes);
  UserDefaults& defaults = engine.userDefaults();
  defaults.setString(TWCacheManifestFile::kHashKey, mode == 0 ? hash : "stale");
  if (mode == 1) defaults.setString(TWCacheManifestFile::kPendingHashKey, hash);

  if (!engine.readCacheManifest()) return 0;
  if (mode == 2) __builtin_trap();  // a file no hash vouches for was loaded

  const Json model = engine.createCacheManifest();
  std::optional<std::string> written = propertyListXmlFromJson(model);
  if (!written) __builtin_trap();  // a loaded model could not be saved
  if (jsonFromPropertyList(*written) != model) __builtin_trap();
  return 0;
}
