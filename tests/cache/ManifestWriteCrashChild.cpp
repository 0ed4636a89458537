// Writes the cache manifest once and dies (SIGKILL, as a power cut would) at the worst moments of
// that write: just before the new file is renamed into place, or just after it, before its hash is
// stored. TWCacheCrashTest then starts a fresh engine on what is left.
//
//   manifest_write_crash_child ROOT APPLICATION_KEY before|after

#include <dlfcn.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "cache/TWNativeCache.h"
#include "platform/UserDefaults.h"

using namespace tw;

namespace {

const char* killMoment = nullptr;  // set once the manifest write is under way

}  // namespace

// The atomic file writer puts every file in place with renameat(): defined here, this one runs
// instead of the C library's for the whole program, and the manifest's rename is where the process
// dies.
extern "C" int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) noexcept {
  using Rename = int (*)(int, const char*, int, const char*);
  static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "renameat"));
  const bool manifest = killMoment && std::string_view(to).ends_with(TWNativeCache::kManifestFileName);
  if (manifest && std::strcmp(killMoment, "before") == 0) ::raise(SIGKILL);
  const int result = real(fromDirectory, from, toDirectory, to);
  if (manifest) ::raise(SIGKILL);
  return result;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: manifest_write_crash_child ROOT APPLICATION_KEY before|after\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  TWNativeCacheSettings settings;
  settings.applicationSupportDirectory = root / "data";
  settings.bundleDirectory = root / "bundle";
  settings.userDefaults = std::make_shared<UserDefaults>(root / "config" / "defaults.json");
  TWNativeCache engine(false, 10, 30, settings);
  engine.setCurrentApplicationKey(std::string(argv[2]));
  killMoment = argv[3];
  engine.writeCacheManifest();
  return 3;  // the write ended without passing the manifest's rename
}
