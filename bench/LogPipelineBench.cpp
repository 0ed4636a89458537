// Log pipeline throughput and memory, one run:
//   1. records per second from logInfo through the engine, filter and server output until every
//      record is committed to the SQLite store;
//   2. the same rows written by a plain SQLite insert loop in batched transactions;
//   3. peak memory (max RSS) with 100,000 records waiting in the output's buffer.
// The server output points at a host that is never reached: its first flush comes after six
// seconds and the records stay where they are.
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "device/TWApplicationInfo.h"
#include "device/TWDeviceInfo.h"
#include "logging/TWLogger.h"
#include "logging/TWLoggerPlugin.h"
#include "logging/TWVreloLogger.h"
#include "logging/pipeline/VRLBufferedOutput.h"
#include "logging/pipeline/VRLLogStore.h"
#include "platform/FileLocations.h"
#include "platform/RunLoop.h"

using namespace tw;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int kRecords = 100000;

long maxRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

// The rows the pipeline stored, written again by a plain loop in transactions of `batch` rows.
double plainInsertSeconds(const std::filesystem::path& source, const std::filesystem::path& target,
                          int batch) {
  sqlite3* in = nullptr;
  sqlite3* out = nullptr;
  sqlite3_open(source.c_str(), &in);
  sqlite3_open(target.c_str(), &out);
  sqlite3_exec(out, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  sqlite3_exec(
      out,
      "CREATE TABLE t (seq INTEGER PRIMARY KEY AUTOINCREMENT, collection TEXT NOT NULL, key TEXT NOT NULL,"
      " object BLOB NOT NULL, UNIQUE (collection, key))",
      nullptr, nullptr, nullptr);
  struct Row {
    std::string collection, key, object;
  };
  std::vector<Row> rows;
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(in, "SELECT collection, key, object FROM vrl_objects ORDER BY seq", -1, &select,
                     nullptr);
  while (sqlite3_step(select) == SQLITE_ROW) {
    const auto text = [&](int c) {
      return std::string(static_cast<const char*>(sqlite3_column_blob(select, c)),
                         static_cast<size_t>(sqlite3_column_bytes(select, c)));
    };
    rows.push_back({text(0), text(1), text(2)});
  }
  sqlite3_finalize(select);
  sqlite3_close(in);

  const auto start = SteadyClock::now();
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(out, "INSERT INTO t (collection, key, object) VALUES (?, ?, ?)", -1, &insert, nullptr);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i % static_cast<size_t>(batch) == 0) {
      sqlite3_exec(out, "BEGIN", nullptr, nullptr, nullptr);
    }
    sqlite3_bind_text(insert, 1, rows[i].collection.data(), static_cast<int>(rows[i].collection.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, rows[i].key.data(), static_cast<int>(rows[i].key.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert, 3, rows[i].object.data(), static_cast<int>(rows[i].object.size()),
                      SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    if (i % static_cast<size_t>(batch) == static_cast<size_t>(batch) - 1 || i + 1 == rows.size()) {
      sqlite3_exec(out, "COMMIT", nullptr, nullptr, nullptr);
    }
  }
  sqlite3_finalize(insert);
  sqlite3_close(out);
  std::printf("plain SQLite: %zu rows re-inserted\n", rows.size());
  return seconds(SteadyClock::now() - start);
}

}  // namespace

int main() {
  RunLoop::main();  // the main loop belongs to this thread
  const auto root = std::filesystem::temp_directory_path() / ("tidewell-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  FileLocations::overrideRoot(root);
  const long rssBefore = maxRssKiB();

  auto applicationInfo = TWApplicationInfo::initializeWithSettings(ShellPreferences());
  auto deviceInfo = TWLoggerPlugin::getDeviceInfoInstance();
  auto engine = std::make_shared<TWVreloLogger>(std::string("bench.invalid"), std::string("Bench"),
                                                std::nullopt, std::nullopt, std::nullopt,
                                                std::string("Bench/1.0"), applicationInfo, deviceInfo);
  TWLogger* logger = TWLogger::initializeWithEngine(engine);
  VRLLogger& pipeline = *engine->vreloLogger();
  VRLBufferedOutput* server = nullptr;
  for (auto& [id, output] : pipeline.outputs()) {
    if (auto* buffered = dynamic_cast<VRLBufferedOutput*>(output.get())) {
      server = buffered;
    }
  }
  // Wait for the start's (empty) reload, so the measurement is only the records.
  pipeline.logStore().addLogs({}, *server, [] { RunLoop::main().quit(); });
  RunLoop::main().run();

  const auto start = SteadyClock::now();
  for (int i = 0; i < kRecords; ++i) {
    logger->logInfo("benchmark record " + std::to_string(i), "Bench",
                    Json{{"index", i}, {"phase", "steady"}});
  }
  const auto posted = SteadyClock::now();
  pipeline.logStore().addLogs({}, *server, [] { RunLoop::main().quit(); });
  RunLoop::main().run();
  const auto persisted = SteadyClock::now();

  std::printf("logInfo -> store: %d records posted in %.3f s, persisted after %.3f s: %.0f records/s\n",
              kRecords, seconds(posted - start), seconds(persisted - start),
              kRecords / seconds(persisted - start));
  std::printf("buffer holds %zu records; max RSS %.1f MiB (%.1f MiB before the pipeline)\n",
              server->buffer().size(), static_cast<double>(maxRssKiB()) / 1024,
              static_cast<double>(rssBefore) / 1024);

  const double plain = plainInsertSeconds(VRLLogStore::defaultDatabasePath(), root / "plain.db", 1000);
  std::printf("plain SQLite insert loop, transactions of 1000 rows: %.3f s: %.0f rows/s\n", plain,
              kRecords / plain);

  std::filesystem::remove_all(root);
  return 0;
}
