/*
 * Runs SQLite transactions for one VRLDatabase on a private serial queue, one at a time, and posts
 * each completion to the main run loop. run() opens the transaction, hands the block a
 * VRLDatabaseTransaction and commits or rolls back depending on its ok_ flag. The transaction's
 * methods share the connection's handle and its five lazily prepared statements. Once one
 * statement fails, every later call in that transaction does nothing. reportFailure() writes at
 * most one device-log line until the next commit succeeds.
 */
#include "logging/pipeline/VRLDatabaseConnection.h"

#include <sqlite3.h>

#include "logging/pipeline/VRLDatabase.h"
#include "platform/DeviceLog.h"
#include "platform/RunLoop.h"

namespace tw {

namespace {

constexpr const char* kCategory = "VRLLogStore";

// SQLITE_TRANSIENT makes SQLite copy the bytes, so callers may pass temporaries.
void bindText(sqlite3_stmt* statement, int index, const std::string& text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string columnText(sqlite3_stmt* statement, int column) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
  return std::string(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

}  // namespace

// The prefix test compares the first length(prefix) characters of the key: for prefix "ab" and key
// "abc", substr gives "ab", a match. An empty prefix matches every key of the collection.
std::vector<VRLDatabaseTransaction::Row> VRLDatabaseTransaction::rowsInCollection(
    const std::string& collection, const std::string& keyPrefix) {
  std::vector<Row> rows;
  // Prepared on first use and kept in the slot for the connection's lifetime.
  sqlite3_stmt* select = connection_.statement(connection_.select_,
                                               "SELECT key, object FROM vrl_objects WHERE collection = ?1 "
                                               "AND substr(key, 1, length(?2)) = ?2 ORDER BY seq");
  // A transaction that has already failed, or a statement that could not be prepared, yields
  // nothing and keeps the transaction failed.
  if (!ok_ || !select) {
    ok_ = false;
    return rows;
  }
  bindText(select, 1, collection);
  bindText(select, 2, keyPrefix);
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
    rows.push_back({columnText(select, 0), columnText(select, 1)});
  }
  // Anything but SQLITE_DONE after the loop is a read error, not the end of the rows; the rows
  // read so far are still returned.
  if (rc != SQLITE_DONE) {
    ok_ = false;
    connection_.reportFailure(std::string("reading logs failed: ") + sqlite3_errmsg(connection_.db_));
  }
  // Reset and cleared bindings leave the cached statement ready for the next call and holding no
  // read cursor.
  sqlite3_reset(select);
  sqlite3_clear_bindings(select);
  return rows;
}

VRLDatabaseTransaction::Size VRLDatabaseTransaction::sizeOfRows(const std::string& collection,
                                                                const std::string& keyPrefix) {
  Size size;
  // coalesce turns the NULL sum of an empty match into 0, so no rows gives {0, 0}.
  sqlite3_stmt* count =
      connection_.statement(connection_.size_,
                            "SELECT count(*), coalesce(sum(length(object)), 0) FROM vrl_objects"
                            " WHERE collection = ?1 AND substr(key, 1, length(?2)) = ?2");
  if (!ok_ || !count) {
    ok_ = false;
    return size;
  }
  bindText(count, 1, collection);
  bindText(count, 2, keyPrefix);
  if (sqlite3_step(count) == SQLITE_ROW) {
    size.rows = static_cast<uint64_t>(sqlite3_column_int64(count, 0));
    size.bytes = static_cast<uint64_t>(sqlite3_column_int64(count, 1));
  } else {
    ok_ = false;
    connection_.reportFailure(std::string("counting logs failed: ") + sqlite3_errmsg(connection_.db_));
  }
  sqlite3_reset(count);
  sqlite3_clear_bindings(count);
  return size;
}

void VRLDatabaseTransaction::visitRowSizes(
    const std::string& collection, const std::string& keyPrefix,
    const std::function<bool(const std::string& key, uint64_t size)>& visit) {
  // "+collection" keeps the index out: the rows are walked in storage order and the walk stops
  // early, rather than the whole collection being sorted first.
  sqlite3_stmt* select =
      connection_.statement(connection_.rowSizes_,
                            "SELECT key, length(object) FROM vrl_objects WHERE +collection = ?1 "
                            "AND substr(key, 1, length(?2)) = ?2 ORDER BY seq");
  if (!ok_ || !select) {
    ok_ = false;
    return;
  }
  bindText(select, 1, collection);
  bindText(select, 2, keyPrefix);
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
    if (!visit(columnText(select, 0), static_cast<uint64_t>(sqlite3_column_int64(select, 1)))) {
      // Stopping at visit's request counts as a normal end, so it is not reported as a failure.
      rc = SQLITE_DONE;
      break;
    }
  }
  if (rc != SQLITE_DONE) {
    ok_ = false;
    connection_.reportFailure(std::string("reading logs failed: ") + sqlite3_errmsg(connection_.db_));
  }
  sqlite3_reset(select);
  sqlite3_clear_bindings(select);
}

void VRLDatabaseTransaction::setObject(const std::string& collection, const std::string& key,
                                       const std::string& object) {
  // A write in a read transaction fails the whole transaction silently: no log line, just a
  // rollback.
  if (!writable_) {
    ok_ = false;
    return;
  }
  // The upsert updates the row in place, so a replaced object keeps its seq and its position in
  // the reads.
  sqlite3_stmt* put =
      connection_.statement(connection_.put_,
                            "INSERT INTO vrl_objects (collection, key, object) VALUES (?1, ?2, ?3)"
                            " ON CONFLICT (collection, key) DO UPDATE SET object = excluded.object");
  if (!ok_ || !put) {
    ok_ = false;
    return;
  }
  bindText(put, 1, collection);
  bindText(put, 2, key);
  sqlite3_bind_blob(put, 3, object.data(), static_cast<int>(object.size()), SQLITE_TRANSIENT);
  step(put, "storing a log failed: ");
}

// A missing row gives SQLITE_DONE on the first step and an absent size without failing; a deleted
// row gives one RETURNING row, and the second step finishes the statement.
std::optional<uint64_t> VRLDatabaseTransaction::removeObject(const std::string& collection,
                                                             const std::string& key) {
  if (!writable_) {
    ok_ = false;
    return std::nullopt;
  }
  sqlite3_stmt* remove = connection_.statement(
      connection_.remove_,
      "DELETE FROM vrl_objects WHERE collection = ?1 AND key = ?2 RETURNING length(object)");
  if (!ok_ || !remove) {
    ok_ = false;
    return std::nullopt;
  }
  bindText(remove, 1, collection);
  bindText(remove, 2, key);
  std::optional<uint64_t> size;
  int rc = sqlite3_step(remove);
  if (rc == SQLITE_ROW) {
    size = static_cast<uint64_t>(sqlite3_column_int64(remove, 0));
    rc = sqlite3_step(remove);
  }
  // Reset before the result is checked, so the statement is ready again even on failure.
  sqlite3_reset(remove);
  sqlite3_clear_bindings(remove);
  if (rc != SQLITE_DONE) {
    ok_ = false;
    connection_.reportFailure(std::string("removing a log failed: ") + sqlite3_errmsg(connection_.db_));
    return std::nullopt;
  }
  return size;
}

// Expects SQLITE_DONE, as statements without result rows finish.
bool VRLDatabaseTransaction::step(sqlite3_stmt* statement, const char* what) {
  const int rc = sqlite3_step(statement);
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (rc != SQLITE_DONE) {
    ok_ = false;
    connection_.reportFailure(what + std::string(sqlite3_errmsg(connection_.db_)));
    return false;
  }
  return true;
}

// A null database leaves db_ null, so every transaction of this connection runs its block as
// failed and never commits.
VRLDatabaseConnection::VRLDatabaseConnection(std::shared_ptr<VRLDatabase> database)
    : database_(std::move(database)),
      queue_(std::make_unique<SerialQueue>("com.quillfen.VreloData.connection")) {
  if (!database_) {
    return;
  }
  const std::string path = database_->path().string();
  // The handle is opened on the queue, the only place it is used afterwards, which is why
  // SQLITE_OPEN_NOMUTEX is enough.
  queue_->sync([this, path] {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      reportFailure("cannot open " + path + ": " + sqlite3_errmsg(db_));
      // A failed open can still allocate a handle, which has to be closed.
      sqlite3_close_v2(db_);
      db_ = nullptr;
      return;
    }
    // Waits up to 5000 ms for a lock held by another connection before a statement fails with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 5000);
    // A killed process loses nothing committed with NORMAL under write-ahead logging; only a
    // power loss could, and logs do not warrant a sync per write.
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
  });
}

// Statements are finalized before the handle is closed; finalizing a null statement does nothing.
VRLDatabaseConnection::~VRLDatabaseConnection() {
  queue_.reset();  // finishes every requested transaction first
  for (sqlite3_stmt* statement : {select_, put_, remove_, size_, rowSizes_}) {
    sqlite3_finalize(statement);
  }
  sqlite3_close_v2(db_);
}

// An empty synchronous task returns only after every task queued before it.
void VRLDatabaseConnection::waitUntilDone() {
  queue_->sync([] {});
}

// The completion is posted whether or not the transaction worked.
void VRLDatabaseConnection::asyncReadTransaction(Block block, Task completion) {
  queue_->async([this, block = std::move(block), completion = std::move(completion)] {
    run(false, block);
    if (completion) {
      RunLoop::main().post(completion);
    }
  });
}

void VRLDatabaseConnection::asyncReadWriteTransaction(Block block, Task completion) {
  queue_->async([this, block = std::move(block), completion = std::move(completion)] {
    run(true, block);
    if (completion) {
      RunLoop::main().post(completion);
    }
  });
}

// committed is captured by value, since the completion runs later on the main loop.
void VRLDatabaseConnection::asyncReadWriteTransaction(Block block,
                                                      std::function<void(bool committed)> completion) {
  queue_->async([this, block = std::move(block), completion = std::move(completion)] {
    const bool committed = run(true, block);
    if (completion) {
      RunLoop::main().post([completion, committed] { completion(committed); });
    }
  });
}

// The block always runs, even without a handle or when BEGIN fails; its calls then do nothing
// because ok_ is already false.
bool VRLDatabaseConnection::run(bool writable, const Block& block) {
  VRLDatabaseTransaction transaction(*this, writable);
  if (!db_) {
    transaction.ok_ = false;
    block(transaction);
    return false;
  }
  // BEGIN IMMEDIATE takes the write lock at the start, so a read-write block cannot fail halfway
  // while upgrading a read lock.
  if (!exec(writable ? "BEGIN IMMEDIATE" : "BEGIN")) {
    transaction.ok_ = false;
    block(transaction);
    return false;
  }
  block(transaction);
  if (transaction.ok() && exec("COMMIT")) {
    // A successful commit re-arms reportFailure(), so the next failure is logged again.
    failing_ = false;
    return true;
  }
  // Reached when the block failed or COMMIT failed; either way nothing of the block stays.
  exec("ROLLBACK");
  return false;
}

// With a null handle SQLite reports an error, so this returns false and logs it.
bool VRLDatabaseConnection::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    reportFailure(std::string(sql) + " failed: " + (message ? message : "unknown error"));
    sqlite3_free(message);
    return false;
  }
  return true;
}

void VRLDatabaseConnection::reportFailure(const std::string& what) {
  // One line per run of failures: a full or read-only disk would otherwise flood the log with one
  // line per record.
  if (!failing_) {
    failing_ = true;
    deviceLog(kCategory, (database_ ? database_->path().string() + ": " : std::string()) + what);
  }
}

// A failed prepare leaves the slot null, so the next call tries again; with no handle nothing is
// prepared and null is returned.
sqlite3_stmt* VRLDatabaseConnection::statement(sqlite3_stmt*& slot, const char* sql) {
  if (!slot && db_ && sqlite3_prepare_v2(db_, sql, -1, &slot, nullptr) != SQLITE_OK) {
    reportFailure(std::string("preparing a statement failed: ") + sqlite3_errmsg(db_));
    sqlite3_finalize(slot);
    slot = nullptr;
  }
  return slot;
}

}  // namespace tw
