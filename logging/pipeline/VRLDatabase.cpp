/*
 * Opens each SQLite store file at most once per path and gets it ready before a VRLDatabase for it
 * is handed out. open() keeps a registry of weak pointers keyed by path, so callers share one
 * instance while any of them holds it. prepareFile() runs setUp() on the file, and on a corruption
 * code it salvages the rows, moves the file aside, recreates it and restores them. Any other
 * failure is written to the device log and open() returns null.
 */
#include "logging/pipeline/VRLDatabase.h"

#include <sqlite3.h>

#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/DeviceLog.h"

namespace tw {

namespace {

constexpr const char* kCategory = "VRLLogStore";

// seq follows insertion order, which every "ORDER BY seq" read relies on; the UNIQUE pair is the
// conflict target that lets a store replace an object under the same collection and key.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS vrl_objects ("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " collection TEXT NOT NULL,"
    " key TEXT NOT NULL,"
    " object BLOB NOT NULL,"
    " UNIQUE (collection, key))";

struct Row {
  std::string collection;
  std::string key;
  std::string object;
};

// Closes the connection when it leaves scope; sqlite3_close_v2 on a null handle does nothing, so
// early returns need no extra check.
struct Handle {
  sqlite3* db = nullptr;
  ~Handle() { sqlite3_close_v2(db); }
};

// With a handle the connection's own message is used; with null only the generic text for the
// code, as after the handle has been closed.
std::string describe(sqlite3* db, int code) {
  return std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(code)) + " (" + std::to_string(code) + ")";
}

bool isCorruption(int code) {
  // SQLite keeps the primary result code in the low byte of an extended code, so extended
  // corruption variants are caught too.
  const int primary = code & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// Creates the table, switches to write-ahead logging and checks the file. Returns the SQLite code
// of the first failure, or SQLITE_OK; a failed integrity check counts as SQLITE_CORRUPT.
int setUp(sqlite3* db) {
  for (const char* sql : {"PRAGMA journal_mode=WAL", kSchema}) {
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      return rc;
    }
  }
  sqlite3_stmt* check = nullptr;
  // quick_check(1) yields at most one row, the text "ok" when no problem was found; a missing text
  // is taken as corruption, and a failed prepare or step returns that step's code.
  int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &check, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(check);
    if (rc == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
      rc = (text && std::string(text) == "ok") ? SQLITE_OK : SQLITE_CORRUPT;
    }
  }
  sqlite3_finalize(check);
  return rc;
}

// Every row still readable in a damaged file, in storage order, stopping at the first error.
std::vector<Row> salvage(const std::filesystem::path& path) {
  std::vector<Row> rows;
  Handle handle;
  // Read-only, so salvaging never writes to the damaged file.
  if (sqlite3_open_v2(path.c_str(), &handle.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    return rows;
  }
  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v2(handle.db, "SELECT collection, key, object FROM vrl_objects ORDER BY seq", -1,
                         &select, nullptr) != SQLITE_OK) {
    sqlite3_finalize(select);
    return rows;
  }
  while (sqlite3_step(select) == SQLITE_ROW) {
    // Each column is read as raw bytes with its length, so embedded zero bytes survive; an empty
    // value comes back as a null pointer and becomes an empty string.
    const auto text = [&](int column) {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(select, column));
      return std::string(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(select, column)));
    };
    rows.push_back({text(0), text(1), text(2)});
  }
  sqlite3_finalize(select);
  return rows;
}

// All rows go in as one transaction, in the order salvage() read them, so new seq values keep the
// old storage order. SQLITE_STATIC is enough because rows outlives every step.
void restore(sqlite3* db, const std::vector<Row>& rows) {
  sqlite3_stmt* insert = nullptr;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO vrl_objects (collection, key, object) VALUES (?, ?, ?)", -1,
                     &insert, nullptr);
  for (const Row& row : rows) {
    sqlite3_bind_text(insert, 1, row.collection.data(), static_cast<int>(row.collection.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, row.key.data(), static_cast<int>(row.key.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert, 3, row.object.data(), static_cast<int>(row.object.size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// Opens (creating) the file and sets it up; on corruption moves it aside and starts a fresh one
// holding whatever rows could still be read.
bool prepareFile(const std::filesystem::path& path) {
  Handle handle;
  int rc = sqlite3_open_v2(path.c_str(), &handle.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK) {
    rc = setUp(handle.db);
  }
  if (rc == SQLITE_OK) {
    return true;
  }
  // Anything other than corruption (permissions, a full disk) leaves the file where it is.
  if (!isCorruption(rc)) {
    deviceLog(kCategory, "Cannot open the log store " + path.string() + ": " + describe(handle.db, rc));
    return false;
  }
  // The handle is closed before salvage() reopens the file and before the rename.
  sqlite3_close_v2(handle.db);
  handle.db = nullptr;

  // Salvage has to come before the rename, since it reads from path.
  const std::vector<Row> rows = salvage(path);
  std::filesystem::path aside = path;
  aside += ".corrupt";
  std::error_code ignored;
  std::filesystem::rename(path, aside, ignored);
  // The old write-ahead log and shared-memory index are removed so the fresh file starts without
  // them.
  for (const char* suffix : {"-wal", "-shm"}) {
    std::filesystem::path sidecar = path;
    sidecar += suffix;
    std::filesystem::remove(sidecar, ignored);
  }
  deviceLog(kCategory, "The log store " + path.string() + " is damaged (" + describe(nullptr, rc) +
                           "); moved it to " + aside.string() + " and kept " + std::to_string(rows.size()) +
                           " readable logs");

  // A second open and setUp() on the now empty path; if this also fails the salvaged rows are
  // dropped and null is returned.
  rc = sqlite3_open_v2(path.c_str(), &handle.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK) {
    rc = setUp(handle.db);
  }
  if (rc != SQLITE_OK) {
    deviceLog(kCategory, "Cannot recreate the log store " + path.string() + ": " + describe(handle.db, rc));
    return false;
  }
  restore(handle.db, rows);
  return true;
}

}  // namespace

std::shared_ptr<VRLDatabase> VRLDatabase::open(const std::filesystem::path& path) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::weak_ptr<VRLDatabase>> open;

  std::error_code error;
  // Different spellings of one file map to one entry; when canonicalising fails the path is used
  // as given.
  const std::filesystem::path key = std::filesystem::weakly_canonical(path, error);
  const std::filesystem::path& name = error ? path : key;

  // The lock is held through prepareFile(), so two threads opening one path cannot both prepare or
  // repair it.
  std::lock_guard lock(mutex);
  // operator[] inserts an empty entry for a new path, and lock() on it or on an expired entry
  // gives null.
  if (auto database = open[name].lock()) {
    return database;
  }
  if (!prepareFile(name)) {
    // Drops the empty entry that operator[] just created.
    open.erase(name);
    return nullptr;
  }
  auto database = std::make_shared<VRLDatabase>(name);
  open[name] = database;
  return database;
}

}  // namespace tw
