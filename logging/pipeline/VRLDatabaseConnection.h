#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/SerialQueue.h"
#include "platform/Task.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tw {

class VRLDatabase;
class VRLDatabaseConnection;

// What a transaction block may do. Valid only inside the block, on the connection's queue.
class VRLDatabaseTransaction {
 public:
  struct Row {
    std::string key;
    std::string object;
  };
  // How many rows and how many bytes of stored objects.
  struct Size {
    uint64_t rows = 0;
    uint64_t bytes = 0;
  };

  // The rows of collection whose key begins with keyPrefix, in the order they were first stored.
  std::vector<Row> rowsInCollection(const std::string& collection, const std::string& keyPrefix);
  // The size of the rows of collection whose key begins with keyPrefix.
  Size sizeOfRows(const std::string& collection, const std::string& keyPrefix);
  // Calls visit with the key and object size of each row of collection whose key begins with
  // keyPrefix, oldest first, until visit returns false. Objects are not read.
  void visitRowSizes(const std::string& collection, const std::string& keyPrefix,
                     const std::function<bool(const std::string& key, uint64_t size)>& visit);
  // Stores object under key, replacing what was there (read-write transactions only).
  void setObject(const std::string& collection, const std::string& key, const std::string& object);
  // Removes the row; the size of the object it held, absent when there was none.
  std::optional<uint64_t> removeObject(const std::string& collection, const std::string& key);

  // False once a statement of the transaction has failed; the transaction is then rolled back.
  bool ok() const { return ok_; }

 private:
  friend class VRLDatabaseConnection;
  VRLDatabaseTransaction(VRLDatabaseConnection& connection, bool writable)
      : connection_(connection), writable_(writable) {}
  bool step(sqlite3_stmt* statement, const char* what);

  VRLDatabaseConnection& connection_;
  bool writable_;
  bool ok_ = true;
};

// A connection to a VRLDatabase. Transactions run one at a time, in request order, on the
// connection's own serial queue; their completions are posted to the main run loop. Destroying
// the connection finishes the transactions already requested (their completions are still
// posted). Requests from any thread.
class VRLDatabaseConnection {
 public:
  using Block = std::function<void(VRLDatabaseTransaction& transaction)>;

  explicit VRLDatabaseConnection(std::shared_ptr<VRLDatabase> database);
  ~VRLDatabaseConnection();
  VRLDatabaseConnection(const VRLDatabaseConnection&) = delete;
  VRLDatabaseConnection& operator=(const VRLDatabaseConnection&) = delete;

  const std::shared_ptr<VRLDatabase>& database() const { return database_; }

  void asyncReadTransaction(Block block, Task completion);
  void asyncReadWriteTransaction(Block block, Task completion);
  // As above; completion learns whether the transaction was committed.
  void asyncReadWriteTransaction(Block block, std::function<void(bool committed)> completion);
  // Blocks until every transaction requested so far has run. Not from the connection's queue.
  void waitUntilDone();

 private:
  friend class VRLDatabaseTransaction;
  // True when the transaction committed.
  bool run(bool writable, const Block& block);
  bool exec(const char* sql);
  void reportFailure(const std::string& what);
  sqlite3_stmt* statement(sqlite3_stmt*& slot, const char* sql);

  std::shared_ptr<VRLDatabase> database_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* put_ = nullptr;
  sqlite3_stmt* remove_ = nullptr;
  sqlite3_stmt* size_ = nullptr;
  sqlite3_stmt* rowSizes_ = nullptr;
  bool failing_ = false;  // touched only on the queue
  // Declared last: destroyed first, so queued transactions finish while the handle is open.
  std::unique_ptr<SerialQueue> queue_;
};

}  // namespace tw
