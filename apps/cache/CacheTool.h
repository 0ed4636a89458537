#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>

namespace tw {

class FileLock;
class TWNativeCache;

// What tidewell-cache does for one app: looks at its offline copy (status, verify) and changes it
// (rollback, clear) through the engine the shell itself runs, on the same files: the app's data
// and settings folders for its id. Changes are refused while the app's shell holds the cache's lock.
class CacheTool {
 public:
  // Exit statuses besides 0.
  static constexpr int kFailed = 1;     // damage found, nothing to do, or the cache unreadable
  static constexpr int kShellRuns = 3;  // a change refused: the app is running

  explicit CacheTool(std::string appId);
  ~CacheTool();

  // Versions on disk (role, state, files, size), the running and the shipped version, the version
  // on trial, bad versions, the last update and its result, and the space the cache takes.
  int status(std::ostream& out, std::ostream& err);
  // Re-hashes every stored file of every kept version; reports each damaged or missing file.
  int verify(std::ostream& out, std::ostream& err);
  // Leaves the running version for the previous version kept whole (else the shipped copy); the
  // version left is not taken again.
  int rollback(std::ostream& out, std::ostream& err);
  // Back to the copy shipped with the app: every downloaded version and file goes.
  int clear(std::ostream& out, std::ostream& err);

 private:
  // The engine over the app's files; null (reason on err) when there is no readable cache.
  std::unique_ptr<TWNativeCache> open(bool readOnly, std::ostream& err);
  // The cache's lock, or null with the refusal on err.
  std::unique_ptr<FileLock> lockForChange(std::ostream& err);

  std::string appId_;
  std::filesystem::path dataDirectory_;
};

}  // namespace tw
