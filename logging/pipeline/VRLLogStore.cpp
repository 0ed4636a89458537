#include "logging/pipeline/VRLLogStore.h"

#include <system_error>

#include "logging/pipeline/VRLDatabase.h"
#include "logging/pipeline/VRLDatabaseConnection.h"
#include "logging/pipeline/VRLOutput.h"
#include "platform/DeviceLog.h"
#include "platform/FileLocations.h"

namespace tw {

std::unique_ptr<VRLLogStore> VRLLogStore::defaultLogStore() {
  return std::make_unique<VRLLogStore>(defaultDatabasePath());
}

std::filesystem::path VRLLogStore::defaultDatabasePath() {
  return FileLocations::cachesDirectory() / "com.quillfen.VreloData.default" / "logs.db";
}

struct VRLLogStore::AddGroup {
  struct Row {
    std::string collection;
    std::string key;
    std::string object;
  };
  std::vector<Row> rows;
  std::vector<Task> completions;
};

VRLLogStore::VRLLogStore(std::filesystem::path databasePath) : databasePath_(std::move(databasePath)) {}

VRLLogStore::~VRLLogStore() = default;

bool VRLLogStore::prepare() {
  const std::filesystem::path directory = databasePath_.parent_path();
  std::error_code error;
  if (!directory.empty()) {
    if (std::filesystem::exists(directory, error)) {
      if (!std::filesystem::is_directory(directory, error)) {
        deviceLog("VRLLogStore", "The log store folder " + directory.string() + " is not a folder");
        return false;
      }
    } else if (!std::filesystem::create_directories(directory, error) && error) {
      deviceLog("VRLLogStore",
                "Cannot create the log store folder " + directory.string() + ": " + error.message());
      return false;
    }
  }
  std::shared_ptr<VRLDatabase> database = VRLDatabase::open(databasePath_);
  if (!database) {
    return false;
  }
  if (!databaseConnection_ || databaseConnection_->database() != database) {
    databaseConnection_ = std::make_unique<VRLDatabaseConnection>(std::move(database));
  }
  return true;
}

VRLDatabaseConnection& VRLLogStore::connection() {
  // Without a prepared database every request runs against no file and completes empty.
  if (!databaseConnection_) {
    databaseConnection_ = std::make_unique<VRLDatabaseConnection>(nullptr);
  }
  return *databaseConnection_;
}

std::string VRLLogStore::collectionForOutput(const VRLOutput& output) { return "log_" + output.tagPattern(); }

std::string VRLLogStore::keyForLog(const VRLLog& log, const VRLOutput& output) {
  return output.typeName() + "_" + log.identifier();
}

void VRLLogStore::retrieveLogsForOutput(const VRLOutput& output, RetrieveCompletion completion) {
  closeAddGroup();
  auto logs = std::make_shared<std::vector<VRLLog>>();
  auto collection = collectionForOutput(output);
  auto prefix = output.typeName() + "_";
  connection().asyncReadTransaction(
      [logs, collection, prefix](VRLDatabaseTransaction& transaction) {
        for (const auto& row : transaction.rowsInCollection(collection, prefix)) {
          if (auto log = VRLLog::deserialize(row.object)) {
            logs->push_back(std::move(*log));
          } else {
            deviceLog("VRLLogStore", "Skipping an unreadable stored log " + row.key);
          }
        }
      },
      [logs, completion = std::move(completion)] {
        if (completion) {
          completion(std::move(*logs));
        }
      });
}

void VRLLogStore::addLog(const VRLLog& log, const VRLOutput& output, Task completion) {
  addLogs({log}, output, std::move(completion));
}

void VRLLogStore::addLogs(std::vector<VRLLog> logs, const VRLOutput& output, Task completion) {
  // Serialise on the caller's thread: the rows are then plain text owned by the request.
  const std::string collection = collectionForOutput(output);
  std::vector<AddGroup::Row> rows;
  rows.reserve(logs.size());
  for (const VRLLog& log : logs) {
    rows.push_back({collection, keyForLog(log, output), log.serialized()});
  }

  std::shared_ptr<AddGroup> group;
  {
    std::lock_guard lock(addGroupMutex_);
    if (openAddGroup_) {
      openAddGroup_->rows.insert(openAddGroup_->rows.end(), std::make_move_iterator(rows.begin()),
                                 std::make_move_iterator(rows.end()));
      openAddGroup_->completions.push_back(std::move(completion));
      return;
    }
    group = openAddGroup_ = std::make_shared<AddGroup>();
    group->rows = std::move(rows);
    group->completions.push_back(std::move(completion));
  }
  connection().asyncReadWriteTransaction(
      [this, group](VRLDatabaseTransaction& transaction) {
        {
          std::lock_guard lock(addGroupMutex_);
          if (openAddGroup_ == group) {
            openAddGroup_.reset();
          }
        }
        for (const auto& row : group->rows) {
          transaction.setObject(row.collection, row.key, row.object);
        }
      },
      [group] {
        for (const Task& done : group->completions) {
          if (done) {
            done();
          }
        }
      });
}

void VRLLogStore::waitUntilWritten() {
  closeAddGroup();
  connection().waitUntilDone();
}

void VRLLogStore::closeAddGroup() {
  std::lock_guard lock(addGroupMutex_);
  openAddGroup_.reset();
}

void VRLLogStore::removeLogs(const std::vector<VRLLog>& logs, const VRLOutput& output, Task completion) {
  closeAddGroup();
  std::vector<std::string> keys;
  keys.reserve(logs.size());
  for (const VRLLog& log : logs) {
    keys.push_back(keyForLog(log, output));
  }
  connection().asyncReadWriteTransaction(
      [keys = std::move(keys),
       collection = collectionForOutput(output)](VRLDatabaseTransaction& transaction) {
        for (const auto& key : keys) {
          transaction.removeObject(collection, key);
        }
      },
      std::move(completion));
}

}  // namespace tw
