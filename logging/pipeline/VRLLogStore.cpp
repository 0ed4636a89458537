/*
 * Keeps each output's logs in a database whose requests run in order on the connection's queue,
 * with completions handed back afterwards. addLogs merges consecutive adds into one shared
 * AddGroup, so they are written in a single transaction. Within that transaction, each bounded
 * output is counted, its rows are written, and then it is trimmed. A Bound carries an output's
 * limits, its held keys (locked, since any thread may change them) and a queue-side tally of rows,
 * bytes and the newest dropped-count record. Clearing counted after a failed commit makes the next
 * add recount. Retrieve, remove and wait first close the open group, so they run after it.
 */
#include "logging/pipeline/VRLLogStore.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <system_error>
#include <unordered_set>

#include "logging/pipeline/VRLDatabase.h"
#include "logging/pipeline/VRLDatabaseConnection.h"
#include "logging/pipeline/VRLOutput.h"
#include "platform/Crypto.h"
#include "platform/DeviceLog.h"
#include "platform/FileLocations.h"

namespace tw {

std::unique_ptr<VRLLogStore> VRLLogStore::defaultLogStore() {
  return std::make_unique<VRLLogStore>(defaultDatabasePath());
}

std::filesystem::path VRLLogStore::defaultDatabasePath() {
  return FileLocations::cachesDirectory() / "com.quillfen.VreloData.default" / "logs.db";
}

struct VRLLogStore::Bound {
  Bound(std::string collectionName, std::string keyPrefix, std::string tagPattern)
      : collection(std::move(collectionName)), prefix(std::move(keyPrefix)), tag(std::move(tagPattern)) {}

  // Locked because holdLogs and releaseLogs change held from other threads while trim asks on the
  // queue.
  bool isHeld(const std::string& key) {
    MutexLock lock(mutex);
    return held.count(key) > 0;
  }
  // Count records share the collection under prefix + "dropped-"; trim never picks them as
  // victims.
  bool isRecord(const std::string& key) const { return key.starts_with(prefix + kDroppedRecordPrefix); }

  const std::string collection;
  const std::string prefix;
  const std::string tag;
  VRLStoreLimits limits;  // set before the bound is shared
  DroppedRecordMaker makeRecord;
  TrimObserver observer;

  Mutex mutex;
  std::unordered_set<std::string> held TW_GUARDED_BY(mutex);

  // On the queue only, except counted, which a failed commit clears from the main thread.
  std::atomic<bool> counted{false};
  // Rows and bytes under prefix, the count record included; meaningful only while counted is true.
  uint64_t rows = 0;
  uint64_t bytes = 0;
  // The newest count record, its count and size.
  std::optional<std::string> recordKey;
  // Parsed from the record's key, e.g. 12 for "<prefix>dropped-12-<uuid>".
  uint64_t recordCount = 0;
  uint64_t recordSize = 0;
};

// Adds requested back to back, possibly for several outputs; all completions run after the one
// commit.
struct VRLLogStore::AddGroup {
  struct Row {
    std::string collection;
    std::string key;
    std::string object;
    std::shared_ptr<Bound> bound;
  };
  std::vector<Row> rows;
  std::vector<Task> completions;
  // Made on the queue, told on the main thread.
  std::vector<std::pair<std::shared_ptr<Bound>, VRLStoreTrim>> trims;
  // Each distinct bound met in rows, in first-seen order, so each is counted and trimmed once per
  // group.
  std::vector<std::shared_ptr<Bound>> bounds;
};

VRLLogStore::VRLLogStore(std::filesystem::path databasePath) : databasePath_(std::move(databasePath)) {}

VRLLogStore::~VRLLogStore() = default;

bool VRLLogStore::prepare() {
  const std::filesystem::path directory = databasePath_.parent_path();
  std::error_code error;
  // An empty parent means a bare file name, so no folder is made.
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
  // Keeps the existing connection when open hands back the same database, so requests already
  // queued on it stay.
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

// E.g. tag pattern "app.**" gives collection "log_app.**"; outputs with equal patterns share it.
std::string VRLLogStore::collectionForOutput(const VRLOutput& output) { return "log_" + output.tagPattern(); }

// E.g. type "Upload" and identifier "abc" give key "Upload_abc".
std::string VRLLogStore::keyForLog(const VRLLog& log, const VRLOutput& output) {
  return output.typeName() + "_" + log.identifier();
}

void VRLLogStore::retrieveLogsForOutput(const VRLOutput& output, RetrieveCompletion completion) {
  // Closing the group makes this read see every add requested before it.
  closeAddGroup();
  // Filled by the transaction on the queue and read by the completion, so both closures share it.
  auto logs = std::make_shared<std::vector<VRLLog>>();
  auto collection = collectionForOutput(output);
  auto prefix = output.typeName() + "_";
  connection().asyncReadTransaction(
      [logs, collection, prefix](VRLDatabaseTransaction& transaction) {
        // Only keys starting with this output's type name, so other types in the same collection
        // are left out.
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
  // Looked up at request time: a later boundOutput does not apply to these rows, and a later
  // unbound does not drop them.
  std::shared_ptr<Bound> outputBound = boundFor(output);
  std::vector<AddGroup::Row> rows;
  rows.reserve(logs.size());
  for (const VRLLog& log : logs) {
    rows.push_back({collection, keyForLog(log, output), log.serialized(), outputBound});
  }

  std::shared_ptr<AddGroup> group;
  {
    MutexLock lock(addGroupMutex_);
    // The open group's transaction has not started yet: it clears openAddGroup_ under this mutex
    // before reading rows, so rows appended here are still written.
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
  // Only the request that opened the group queues a transaction.
  connection().asyncReadWriteTransaction(
      [this, group](VRLDatabaseTransaction& transaction) {
        {
          // Once cleared, later adds start a new group, and this group's rows no longer change.
          MutexLock lock(addGroupMutex_);
          if (openAddGroup_ == group) {
            openAddGroup_.reset();
          }
        }
        // Count before storing, so the new rows are counted once.
        for (const auto& row : group->rows) {
          if (row.bound &&
              std::find(group->bounds.begin(), group->bounds.end(), row.bound) == group->bounds.end()) {
            group->bounds.push_back(row.bound);
            count(*row.bound, transaction);
          }
        }
        for (const auto& row : group->rows) {
          transaction.setObject(row.collection, row.key, row.object);
          if (row.bound) {
            // The tally grows whether count ran just now or in an earlier group.
            row.bound->rows += 1;
            row.bound->bytes += row.object.size();
          }
        }
        // Trimmed after every row is written, so the newest rows count towards the limits.
        for (const auto& bound : group->bounds) {
          if (auto trimmed = trim(*bound, transaction)) {
            group->trims.emplace_back(bound, std::move(*trimmed));
          }
        }
      },
      [group](bool committed) {
        // A rolled-back trim removed nothing, so observers must not hear of it.
        if (!committed) {
          // What the queue counted may include rows that were rolled back: count again.
          for (const auto& bound : group->bounds) {
            bound->counted = false;
          }
          group->trims.clear();
        }
        // Observers before completions, both on the thread completions are posted to.
        for (auto& [bound, trimmed] : group->trims) {
          if (bound->observer) {
            bound->observer(std::move(trimmed));
          }
        }
        for (const Task& done : group->completions) {
          if (done) {
            done();
          }
        }
      });
}

std::shared_ptr<VRLLogStore::Bound> VRLLogStore::boundFor(const VRLOutput& output) {
  MutexLock lock(boundsMutex_);
  // The same collection and prefix pair that boundOutput stores; null when the output is unbound.
  const auto it = bounds_.find({collectionForOutput(output), output.typeName() + "_"});
  return it == bounds_.end() ? nullptr : it->second;
}

// Replaces any bound under the same key; the new one starts uncounted, so its first add counts the
// stored rows.
VRLLogStore::BoundKey VRLLogStore::boundOutput(const VRLOutput& output, VRLStoreLimits limits,
                                               DroppedRecordMaker makeRecord, TrimObserver observer) {
  auto bound =
      std::make_shared<Bound>(collectionForOutput(output), output.typeName() + "_", output.tagPattern());
  bound->limits = limits;
  bound->makeRecord = std::move(makeRecord);
  bound->observer = std::move(observer);
  BoundKey key{bound->collection, bound->prefix};
  MutexLock lock(boundsMutex_);
  bounds_[key] = std::move(bound);
  return key;
}

void VRLLogStore::unbound(const BoundKey& key) {
  MutexLock lock(boundsMutex_);
  bounds_.erase(key);
}

void VRLLogStore::holdLogs(const std::vector<VRLLog>& logs, const VRLOutput& output) {
  // Does nothing for an unbound output; keys are built as keyForLog builds them for storing.
  if (auto bound = boundFor(output)) {
    MutexLock lock(bound->mutex);
    for (const VRLLog& log : logs) {
      bound->held.insert(keyForLog(log, output));
    }
  }
}

void VRLLogStore::releaseLogs(const std::vector<VRLLog>& logs, const VRLOutput& output) {
  if (auto bound = boundFor(output)) {
    MutexLock lock(bound->mutex);
    for (const VRLLog& log : logs) {
      bound->held.erase(keyForLog(log, output));
    }
  }
}

void VRLLogStore::count(Bound& bound, VRLDatabaseTransaction& transaction) {
  // Counted once; later groups keep the tally up to date themselves.
  if (bound.counted) {
    return;
  }
  // The size covers every row under prefix, count records included.
  const auto size = transaction.sizeOfRows(bound.collection, bound.prefix);
  bound.rows = size.rows;
  bound.bytes = size.bytes;
  bound.recordKey.reset();
  bound.recordCount = 0;
  bound.recordSize = 0;
  // An earlier run may have left a count record: the newest one is added to.
  const std::string recordPrefix = bound.prefix + kDroppedRecordPrefix;
  // When several records exist, the last readable one returned is kept.
  for (const auto& row : transaction.rowsInCollection(bound.collection, recordPrefix)) {
    const auto log = VRLLog::deserialize(row.object);
    // E.g. recordPrefix "Upload_dropped-" and key "Upload_dropped-12-<uuid>" give rest
    // "12-<uuid>", dash 2, count 12.
    const std::string rest = row.key.substr(recordPrefix.size());
    const auto dash = rest.find('-');
    if (!log || dash == std::string::npos) {
      continue;
    }
    bound.recordKey = row.key;
    bound.recordCount = std::strtoull(rest.substr(0, dash).c_str(), nullptr, 10);
    bound.recordSize = row.object.size();
  }
  // A failed read leaves counted false, so the next add counts again.
  bound.counted = transaction.ok();
}

std::optional<VRLStoreTrim> VRLLogStore::trim(Bound& bound, VRLDatabaseTransaction& transaction) {
  const VRLStoreLimits& limits = bound.limits;
  // A limit of 0 disables that side; e.g. maxLogs 100 with 101 rows is over.
  const auto over = [&](uint64_t rows, uint64_t bytes) {
    return (limits.maxLogs > 0 && rows > limits.maxLogs) || (limits.maxBytes > 0 && bytes > limits.maxBytes);
  };
  if (!bound.counted || !over(bound.rows, bound.bytes)) {
    return std::nullopt;
  }
  uint64_t rows = bound.rows;
  uint64_t bytes = bound.bytes;
  // A count record that is being sent stays as it is; the new drops get a record of their own.
  const bool replacing = bound.recordKey && !bound.isHeld(*bound.recordKey);
  if (replacing) {
    rows -= 1;
    bytes -= bound.recordSize;
  }
  // Room for the new record: its size with a count of as many digits as it can reach.
  const uint64_t recordBytes =
      VRLLog(bound.tag, VRLLog::Date(), bound.makeRecord(bound.recordCount + bound.rows))
          .serialized()
          .size() +
      bound.prefix.size() + 64;

  std::vector<std::string> victims;
  transaction.visitRowSizes(bound.collection, bound.prefix, [&](const std::string& key, uint64_t size) {
    // Stops once the rows that stay plus the new record fit. E.g. maxLogs 100, 101 rows, no
    // record: two victims leave 99, and the record makes 100. With an unheld record among the 101,
    // one victim and the replaced record also give 100.
    if (!over(rows + 1, bytes + recordBytes)) {
      return false;
    }
    if (!bound.isRecord(key) && !bound.isHeld(key)) {
      victims.push_back(key);
      rows -= 1;
      // Clamped so an unexpected size cannot wrap the unsigned tally.
      bytes -= std::min(bytes, size);
    }
    return true;
  });
  // Everything removable is held: nothing is written, even while over the limits.
  if (victims.empty()) {
    return std::nullopt;
  }

  // The record is a placeholder until it is set below.
  VRLStoreTrim report{{}, VRLLog(bound.tag, VRLLog::Date(), Json())};
  for (const std::string& key : victims) {
    transaction.removeObject(bound.collection, key);
    report.removedIdentifiers.push_back(key.substr(bound.prefix.size()));
  }
  // E.g. replacing a record of 12 with 3 victims gives 15; a held record is kept and the new one
  // counts only the 3.
  const uint64_t total = (replacing ? bound.recordCount : 0) + victims.size();
  if (replacing) {
    transaction.removeObject(bound.collection, *bound.recordKey);
    report.removedIdentifiers.push_back(bound.recordKey->substr(bound.prefix.size()));
  }
  // The count is part of the identifier, so a store opened by a later run knows it.
  const std::string identifier = kDroppedRecordPrefix + std::to_string(total) + "-" + randomUUID();
  report.record = VRLLog(identifier, bound.tag, std::chrono::system_clock::now(), bound.makeRecord(total));
  const std::string key = bound.prefix + identifier;
  const std::string object = report.record.serialized();
  transaction.setObject(bound.collection, key, object);

  // The tally now matches the rows left plus the new record.
  bound.rows = rows + 1;
  bound.bytes = bytes + object.size();
  bound.recordKey = key;
  bound.recordCount = total;
  bound.recordSize = object.size();
  return report;
}

void VRLLogStore::waitUntilWritten() {
  // Adds made after this call go into a new request instead of joining the group waited on.
  closeAddGroup();
  connection().waitUntilDone();
}

void VRLLogStore::closeAddGroup() {
  MutexLock lock(addGroupMutex_);
  openAddGroup_.reset();
}

void VRLLogStore::removeLogs(const std::vector<VRLLog>& logs, const VRLOutput& output, Task completion) {
  // Closing the group puts this removal after every add requested earlier.
  closeAddGroup();
  std::vector<std::string> keys;
  keys.reserve(logs.size());
  for (const VRLLog& log : logs) {
    keys.push_back(keyForLog(log, output));
  }
  connection().asyncReadWriteTransaction(
      [keys = std::move(keys), collection = collectionForOutput(output),
       bound = boundFor(output)](VRLDatabaseTransaction& transaction) {
        for (const auto& key : keys) {
          const auto size = transaction.removeObject(collection, key);
          // Adjusts only a counted tally, and only for rows that existed (removeObject gave a
          // size).
          if (bound && bound->counted && size) {
            bound->rows -= std::min<uint64_t>(bound->rows, 1);
            bound->bytes -= std::min(bound->bytes, *size);
            // Once the count record is removed, it is forgotten, so trim does not subtract it a
            // second time.
            if (bound->recordKey == key) {
              bound->recordKey.reset();
              bound->recordCount = 0;
              bound->recordSize = 0;
            }
          }
        }
      },
      [bound = boundFor(output), completion = std::move(completion)](bool committed) {
        // Removals rolled back leave the tally wrong, so the next add recounts.
        if (!committed && bound) {
          bound->counted = false;
        }
        if (completion) {
          completion();
        }
      });
}

}  // namespace tw
