#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logging/pipeline/VRLLog.h"
#include "platform/Task.h"

namespace tw {

class VRLDatabaseConnection;
class VRLOutput;

// The persistent store of the buffered outputs' logs. Each output has one collection,
// "log_<tag pattern>", in which each log lies under "<output type name>_<identifier>".
//
// Every operation is asynchronous: it runs in request order on the connection's serial queue and
// its completion is posted to the main run loop. A store whose file cannot be opened completes
// every request as if it were empty; the problem is in the device log.
//
// Adds requested one after another are written together in one transaction (group commit): a
// burst of logs costs one commit, not one each. Any other request closes the group, so every
// request still takes effect in the order it was made.
class VRLLogStore {
 public:
  using RetrieveCompletion = std::function<void(std::vector<VRLLog> logs)>;

  // A store on defaultDatabasePath().
  static std::unique_ptr<VRLLogStore> defaultLogStore();
  // <caches>/com.quillfen.VreloData.default/logs.db
  static std::filesystem::path defaultDatabasePath();

  explicit VRLLogStore(std::filesystem::path databasePath);
  ~VRLLogStore();
  VRLLogStore(const VRLLogStore&) = delete;
  VRLLogStore& operator=(const VRLLogStore&) = delete;

  const std::filesystem::path& databasePath() const { return databasePath_; }

  // Creates the folder and opens the database (once per path in the process). False when the
  // folder is not a folder or cannot be created, or the file cannot be opened.
  bool prepare();

  void retrieveLogsForOutput(const VRLOutput& output, RetrieveCompletion completion);
  void addLog(const VRLLog& log, const VRLOutput& output, Task completion = {});
  void addLogs(std::vector<VRLLog> logs, const VRLOutput& output, Task completion = {});
  void removeLogs(const std::vector<VRLLog>& logs, const VRLOutput& output, Task completion = {});
  // Blocks until every request made so far is written to the file (their completions are still
  // posted to the main loop). For a process about to end. Not from the store's queue.
  void waitUntilWritten();

  static std::string collectionForOutput(const VRLOutput& output);
  static std::string keyForLog(const VRLLog& log, const VRLOutput& output);

 private:
  struct AddGroup;

  VRLDatabaseConnection& connection();
  // Ends the open group of adds, so that what is requested next runs after it.
  void closeAddGroup();

  std::filesystem::path databasePath_;
  std::mutex addGroupMutex_;
  std::shared_ptr<AddGroup> openAddGroup_;
  // Last: destroyed first, finishing the requests that use the members above.
  std::unique_ptr<VRLDatabaseConnection> databaseConnection_;
};

}  // namespace tw
