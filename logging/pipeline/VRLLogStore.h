#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logging/pipeline/VRLLog.h"
#include "platform/Mutex.h"
#include "platform/Task.h"

namespace tw {

class VRLDatabaseConnection;
class VRLDatabaseTransaction;
class VRLOutput;

// The most logs and bytes (of stored records) one output keeps; 0 leaves that side unbounded.
struct VRLStoreLimits {
  uint64_t maxLogs = 0;
  uint64_t maxBytes = 0;
};

// What one trim of an output's logs did.
struct VRLStoreTrim {
  // The logs dropped, and the count record the new one replaces.
  std::vector<std::string> removedIdentifiers;
  // The record that now counts every dropped log not yet sent.
  VRLLog record;
};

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
//
// An output may be bounded: when an add takes its logs past a limit, the oldest of them (except
// those held while being sent) are removed in the same transaction, and one record counting
// them is stored in their place, so a crash at any moment loses no log that is not counted.
class VRLLogStore {
 public:
  using RetrieveCompletion = std::function<void(std::vector<VRLLog> logs)>;
  // Makes the record of count dropped logs in the output's format. Called on the store's queue.
  using DroppedRecordMaker = std::function<Json(uint64_t count)>;
  // Learns of each trim, on the main thread.
  using TrimObserver = std::function<void(VRLStoreTrim trim)>;
  // Identifiers of count records begin with this.
  static constexpr const char* kDroppedRecordPrefix = "dropped-";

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
  // Names a bound output's logs: their collection and key prefix.
  using BoundKey = std::pair<std::string, std::string>;
  // Bounds output's logs from the next add on. Main thread.
  BoundKey boundOutput(const VRLOutput& output, VRLStoreLimits limits, DroppedRecordMaker makeRecord,
                       TrimObserver observer);
  // Ends a bound (an output being destroyed can no longer name itself).
  void unbound(const BoundKey& key);
  // Logs being sent are never trimmed: hold them until their write is over. Any thread.
  void holdLogs(const std::vector<VRLLog>& logs, const VRLOutput& output);
  void releaseLogs(const std::vector<VRLLog>& logs, const VRLOutput& output);

  // Blocks until every request made so far is written to the file (their completions are still
  // posted to the main loop). For a process about to end. Not from the store's queue.
  void waitUntilWritten();

  static std::string collectionForOutput(const VRLOutput& output);
  static std::string keyForLog(const VRLLog& log, const VRLOutput& output);

 private:
  struct AddGroup;
  struct Bound;

  VRLDatabaseConnection& connection();
  std::shared_ptr<Bound> boundFor(const VRLOutput& output);
  // On the queue: counts the bound's logs once, then trims them to its limits.
  static void count(Bound& bound, VRLDatabaseTransaction& transaction);
  static std::optional<VRLStoreTrim> trim(Bound& bound, VRLDatabaseTransaction& transaction);
  // Ends the open group of adds, so that what is requested next runs after it.
  void closeAddGroup();

  std::filesystem::path databasePath_;
  Mutex addGroupMutex_;
  std::shared_ptr<AddGroup> openAddGroup_ TW_GUARDED_BY(addGroupMutex_);
  Mutex boundsMutex_;
  // By collection and key prefix.
  std::map<BoundKey, std::shared_ptr<Bound>> bounds_ TW_GUARDED_BY(boundsMutex_);
  // Last: destroyed first, finishing the requests that use the members above.
  std::unique_ptr<VRLDatabaseConnection> databaseConnection_;
};

}  // namespace tw
