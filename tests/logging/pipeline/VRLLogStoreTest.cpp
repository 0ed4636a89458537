/*
 * Exercises VRLLogStore, a file-backed store that keeps logs per output and answers through
 * callbacks run on the main loop. Most tests build their own store on a path under a temporary
 * folder and call prepare() before anything else. They then issue adds, removes and retrievals and
 * turn the loop until each callback has fired. Outputs are told apart by both their type name and
 * their tag pattern, so NamedOutput lets a test vary either one alone. Other tests use the sqlite3
 * API or raw file bytes to check what reaches disk and how damaged or unopenable files are
 * handled.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "logging/pipeline/VRLLogStore.h"
#include "logging/pipeline/VRLLogger.h"
#include "tests/logging/pipeline/PipelineTestSupport.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

// Output whose typeName() is whatever string the test passes, so two outputs can share a pattern
// and differ only in type.
class NamedOutput final : public VRLOutput {
 public:
  NamedOutput(VRLLogger& logger, std::string pattern, std::string type)
      : VRLOutput(logger, std::move(pattern)), type_(std::move(type)) {}
  std::string typeName() const override { return type_; }

 private:
  std::string type_;
};

class VRLLogStoreTest : public ::testing::Test {
 protected:
  // The logger is built with a store on a path no test reads; tests make their own stores and need
  // the logger only to construct outputs and to supply currentDate().
  VRLLogStoreTest() {
    VRLLoggerConfiguration configuration;
    configuration.logStore = std::make_unique<VRLLogStore>(dir_.path() / "unused" / "logs.db");
    logger_ = std::make_unique<VRLLogger>(std::move(configuration));
  }

  // Starts a retrieval and turns the main loop until its callback has stored the logs; if result
  // is still empty when runUntil returns, value_or hands back an empty vector, so the caller's
  // comparison fails rather than throwing.
  std::vector<VRLLog> retrieve(VRLLogStore& store, const VRLOutput& output) {
    std::optional<std::vector<VRLLog>> result;
    store.retrieveLogsForOutput(output, [&](std::vector<VRLLog> logs) { result = std::move(logs); });
    main_.runUntil([&] { return result.has_value(); }, "retrieval");
    return result.value_or(std::vector<VRLLog>{});
  }

  // Hands the request a Task that sets a flag on this frame, then turns the loop until that Task
  // has run, so the request has completed before wait returns.
  void wait(const std::function<void(Task)>& request) {
    bool done = false;
    request([&] { done = true; });
    main_.runUntil([&] { return done; }, "store request");
  }

  // Every log gets the same tag and a fractional number beside its text, so equality after a round
  // trip through the file also covers reals.
  VRLLog makeLog(const std::string& text) {
    return VRLLog("app.server", logger_->currentDate(), Json{{"message", text}, {"n", 1.5}});
  }

  testing::MainLoopFixture main_;
  TempDir dir_;
  std::unique_ptr<VRLLogger> logger_;
};

// The inner block destroys the first store before a second one opens the same file, so later reads
// come from disk. The third output differs from the first only in type and sees nothing; the
// second differs only in pattern and sees only its own log.
TEST_F(VRLLogStoreTest, KeepsLogsPerOutputTypeAndPatternAcrossReopening) {
  const auto path = dir_.path() / "deep" / "folder" / "logs.db";
  NamedOutput server(*logger_, "twlogger.server.1", "TWVreloServerOutput");
  NamedOutput otherPattern(*logger_, "twlogger.server.2", "TWVreloServerOutput");
  NamedOutput otherType(*logger_, "twlogger.server.1", "TWVreloOtlpOutput");
  const std::vector<VRLLog> logs = {makeLog("one"), makeLog("two"), makeLog("three")};
  {
    VRLLogStore store(path);
    ASSERT_TRUE(store.prepare());
    wait([&](Task done) { store.addLogs({logs[0], logs[1]}, server, done); });
    wait([&](Task done) { store.addLog(logs[2], server, done); });
    wait([&](Task done) { store.addLog(makeLog("elsewhere"), otherPattern, done); });
  }
  // A new store on the same file, as after a restart.
  VRLLogStore store(path);
  ASSERT_TRUE(store.prepare());
  // The batch add and the single add come back together, in the order they were made.
  EXPECT_EQ(retrieve(store, server), logs);
  EXPECT_EQ(retrieve(store, otherPattern).size(), 1u);
  EXPECT_TRUE(retrieve(store, otherType).empty());

  // Removing the first and last logs leaves only the middle one.
  wait([&](Task done) { store.removeLogs({logs[0], logs[2]}, server, done); });
  EXPECT_EQ(retrieve(store, server), std::vector<VRLLog>{logs[1]});
}

TEST_F(VRLLogStoreTest, WaitUntilWrittenReturnsOnceEveryRequestedLogIsInTheFile) {
  const auto path = dir_.path() / "logs.db";
  NamedOutput server(*logger_, "twlogger.server.1", "TWVreloServerOutput");
  VRLLogStore store(path);
  ASSERT_TRUE(store.prepare());
  // The 500 adds are issued back to back with no completion, so the count below shows whether
  // waitUntilWritten covered every one.
  for (int i = 0; i < 500; ++i) store.addLog(makeLog("log " + std::to_string(i)), server);
  store.waitUntilWritten();  // the main loop is not run: nothing but the wait lets the writes land

  sqlite3* db = nullptr;
  // A separate read-only connection counts rows in the vrl_objects table, checking the file itself
  // rather than the store's view of it.
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM vrl_objects", -1, &count, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count, 0), 500);
  sqlite3_finalize(count);
  sqlite3_close(db);
}

TEST_F(VRLLogStoreTest, RequestsTakeEffectInTheOrderTheyWereMadeThoughAddsAreGrouped) {
  NamedOutput output(*logger_, "p", "T");
  VRLLogStore store(dir_.path() / "logs.db");
  ASSERT_TRUE(store.prepare());
  const VRLLog a = makeLog("a"), b = makeLog("b"), c = makeLog("c");
  std::vector<std::string> events;
  std::optional<size_t> seenByRetrieve;
  store.addLog(a, output, [&] { events.push_back("a"); });
  store.addLog(b, output, [&] { events.push_back("b"); });
  store.retrieveLogsForOutput(output, [&](std::vector<VRLLog> logs) { seenByRetrieve = logs.size(); });
  store.addLog(c, output, [&] { events.push_back("c"); });
  store.removeLogs({a}, output, [&] { events.push_back("removed a"); });
  // An empty add acts as a barrier: its completion runs after those of every earlier request, so
  // all callbacks above have fired once wait returns.
  wait([&](Task done) { store.addLogs({}, output, done); });
  EXPECT_EQ(seenByRetrieve, 2u);  // c was requested after the retrieve
  EXPECT_EQ(events, (std::vector<std::string>{"a", "b", "c", "removed a"}));
  // Removing a after c was added leaves b followed by c.
  EXPECT_EQ(retrieve(store, output), (std::vector<VRLLog>{b, c}));
}

TEST_F(VRLLogStoreTest, StoresAnyRecordWholeEvenWithBrokenTextAndHugeValues) {
  NamedOutput output(*logger_, "p", "T");
  VRLLogStore store(dir_.path() / "logs.db");
  ASSERT_TRUE(store.prepare());
  // A 2 MiB attribute checks that large values are stored whole, not cut short.
  const std::string huge(2 * 1024 * 1024, 'x');
  const VRLLog big("p", logger_->currentDate(), Json{{"message", "m"}, {"attributes", {{"blob", huge}}}});
  // The message holds bytes that are not valid UTF-8.
  const VRLLog broken("p", logger_->currentDate(), Json{{"message", std::string("bad \xff\xfe text")}});
  wait([&](Task done) { store.addLogs({big, broken}, output, done); });
  const auto back = retrieve(store, output);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0], big);
  // The broken record is still stored and found by its identifier even though its text could not
  // be kept as given.
  EXPECT_EQ(back[1].identifier(), broken.identifier());
  EXPECT_EQ(back[1].userInfo()["message"], "bad \xEF\xBF\xBD\xEF\xBF\xBD text");  // replaced, not lost
}

TEST_F(VRLLogStoreTest, AFileThatIsNotADatabaseIsMovedAsideAndANewStoreWorks) {
  // 8192 bytes of one letter, so prepare() meets a file that is not a database.
  const auto path = dir_.write("garbage/logs.db", std::string(8192, 'G'));
  NamedOutput output(*logger_, "p", "T");
  VRLLogStore store(path);
  ASSERT_TRUE(store.prepare());
  // The unreadable file is kept beside the new one under a .corrupt suffix rather than deleted.
  EXPECT_TRUE(std::filesystem::exists(path.string() + ".corrupt"));
  const VRLLog log = makeLog("after");
  wait([&](Task done) { store.addLog(log, output, done); });
  EXPECT_EQ(retrieve(store, output), std::vector<VRLLog>{log});
}

TEST_F(VRLLogStoreTest, ADamagedDatabaseKeepsTheRowsThatCanStillBeRead) {
  const auto path = dir_.path() / "damaged" / "logs.db";
  NamedOutput output(*logger_, "p", "T");
  std::vector<VRLLog> logs;
  {
    VRLLogStore store(path);
    ASSERT_TRUE(store.prepare());
    // 400 logs of 300 characters each span many database pages, so overwriting the middle of the
    // file leaves intact rows around the damage.
    for (int i = 0; i < 400; ++i) {
      logs.push_back(makeLog(std::string(300, static_cast<char>('a' + i % 26))));
    }
    wait([&](Task done) { store.addLogs(logs, output, done); });
  }
  {
    // Fold the write-ahead log in, then scribble over a page in the middle of the table.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The TRUNCATE checkpoint copies the write-ahead log into the main file, so the junk written
    // next lands on real rows.
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // The 4096 junk bytes start at the file's midpoint.
    file.seekp(static_cast<std::streamoff>(std::filesystem::file_size(path) / 2));
    const std::string junk(4096, '\x5a');
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  // A second process-wide open of the same path happens only once the first store is gone.
  VRLLogStore store(path);
  ASSERT_TRUE(store.prepare());
  // prepare() still succeeds, sets the damaged file aside, and the new store holds a leading run
  // of the original rows.
  EXPECT_TRUE(std::filesystem::exists(path.string() + ".corrupt"));
  const auto kept = retrieve(store, output);
  EXPECT_GT(kept.size(), 0u);
  EXPECT_LE(kept.size(), logs.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i], logs[i]);  // what survives is intact and in order
  }
  const VRLLog fresh = makeLog("fresh");
  wait([&](Task done) { store.addLog(fresh, output, done); });
  // The recovered store still accepts writes, and a new log comes back after the kept rows.
  EXPECT_EQ(retrieve(store, output).back(), fresh);
}

TEST_F(VRLLogStoreTest, AStoreThatCannotBeOpenedCompletesEveryRequestEmpty) {
  // A plain file stands where a folder is expected, so no path beneath it can be created.
  const auto blocker = dir_.write("not-a-folder", "plain file");
  NamedOutput output(*logger_, "p", "T");
  VRLLogStore inFile(blocker / "logs.db");
  EXPECT_FALSE(inFile.prepare());
  VRLLogStore onFolder(dir_.path());  // the path names a folder, not a file
  EXPECT_FALSE(onFolder.prepare());
  // Even after prepare() fails, each request still runs its completion, and retrieval returns
  // nothing, not even the log just added.
  for (VRLLogStore* store : {&inFile, &onFolder}) {
    wait([&](Task done) { store->addLog(makeLog("lost in memory only"), output, done); });
    wait([&](Task done) { store->removeLogs({makeLog("x")}, output, done); });
    EXPECT_TRUE(retrieve(*store, output).empty());
  }
}

}  // namespace
}  // namespace tw
