// Log pipeline throughput, memory and OTLP request size, one run:
//   1. records per second from logInfo through the engine, filter and server output until every
//      record is committed to the SQLite store, with the default bound of 10,000 logs (which
//      trims the oldest as the newest arrive) and then with the store unbounded;
//   2. the same rows written by a plain SQLite insert loop in batched transactions;
//   3. peak memory (max RSS) after each, with the records waiting in the output's buffer;
//   4. the same records as OTLP request bodies of 100: bytes per record stored and on the wire in
//      the legacy and the current shape, with and without gzip, and the time to build each.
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
#include "logging/TWOtlpPayload.h"
#include "logging/TWVreloFilter.h"
#include "logging/TWVreloLogger.h"
#include "logging/pipeline/VRLBufferedOutput.h"
#include "logging/pipeline/VRLLogStore.h"
#include "platform/FileLocations.h"
#include "platform/Gzip.h"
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

// Posts count records through a fresh engine on its own store and waits until they are stored.
// Returns the seconds it took; reports what waits in the buffer and the peak memory after.
double pipelineRun(const char* name, const std::filesystem::path& root, TWLogDeliveryOptions options,
                   std::shared_ptr<TWApplicationInfoProtocol> applicationInfo,
                   std::shared_ptr<TWDeviceInfo> deviceInfo) {
  FileLocations::overrideRoot(root / name);
  auto engine = std::make_unique<TWVreloLogger>(
      std::string("bench.invalid"), std::string("Bench"), std::nullopt, std::nullopt, std::nullopt,
      std::string("Bench/1.0"), std::move(applicationInfo), std::move(deviceInfo), options);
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
    engine->processLog("benchmark record " + std::to_string(i), "Bench", std::nullopt, TWLogLevel::Info,
                       Json{{"index", i}, {"phase", "steady"}}, std::nullopt);
  }
  const auto posted = SteadyClock::now();
  pipeline.logStore().addLogs({}, *server, [] { RunLoop::main().quit(); });
  RunLoop::main().run();
  // Trims reported by the last writes reach the buffer on the main loop.
  RunLoop::main().post([] { RunLoop::main().quit(); });
  RunLoop::main().run();
  const auto persisted = SteadyClock::now();

  std::printf("%s: %d records posted in %.3f s, persisted after %.3f s: %.0f records/s\n", name, kRecords,
              seconds(posted - start), seconds(persisted - start), kRecords / seconds(persisted - start));
  std::printf("  buffer holds %zu records; max RSS %.1f MiB\n", server->buffer().size(),
              static_cast<double>(maxRssKiB()) / 1024);
  return seconds(persisted - start);
}

// The records a chunk of the OTLP output holds, and what they cost stored and on the wire.
void otlpSizes() {
  constexpr int kChunk = 100;
  constexpr int kChunks = 200;
  const Json resource = {{"service.name", "Bench"},
                         {"service.version", "1.0 (100)"},
                         {"http.user_agent", "Mozilla/5.0 (X11; Linux x86_64) TidewellShell/1.0"},
                         {"device.id", "8F0C2A44-6D1B-4E43-9F57-2C1D5C3B7A10"},
                         {"device.model.identifier", "Bench Machine"},
                         {"tidewell.otel.access.type", 3},
                         {"os.name", "Linux"},
                         {"os.version", "12"},
                         {"tidewell.app.key", "app-key"},
                         {"tidewell.env.key", "env-key"},
                         {"tidewell.tenant.key", "tenant-key"}};
  std::vector<std::vector<VRLLog>> chunks(kChunks);
  size_t stored = 0;
  for (int i = 0; i < kChunk * kChunks; ++i) {
    const TWLog log =
        TWLog::initLogWithMessage("benchmark record " + std::to_string(i), std::string("Bench"),
                                  TWLogLevel::Info, Json{{"index", i}, {"phase", "steady"}}, std::nullopt,
                                  std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    chunks[static_cast<size_t>(i / kChunk)].emplace_back(
        "twlogger.server.1", std::chrono::system_clock::now(), TWVreloFilter::otlpRecord(log));
    stored += chunks[static_cast<size_t>(i / kChunk)].back().serialized().size();
  }
  const double records = kChunk * kChunks;
  std::printf("OTLP, %d records in requests of %d: stored %.0f bytes/record\n", kChunk * kChunks, kChunk,
              static_cast<double>(stored) / records);
  for (const auto format : {TWOtlpPayloadFormat::Legacy, TWOtlpPayloadFormat::Current}) {
    size_t plain = 0;
    size_t gzipped = 0;
    const auto buildStart = SteadyClock::now();
    std::vector<std::string> bodies;
    for (const auto& chunk : chunks) {
      bodies.push_back(TWOtlpPayload::build(format, resource, chunk).dump());
    }
    const double buildSeconds = seconds(SteadyClock::now() - buildStart);
    const auto gzipStart = SteadyClock::now();
    for (const auto& body : bodies) {
      plain += body.size();
      gzipped += gzipCompress(body).size();
    }
    const double gzipSeconds = seconds(SteadyClock::now() - gzipStart);
    std::printf(
        "  %-7s wire %.0f bytes/record, gzip %.0f bytes/record (%.1f%%); build %.2f us/record, gzip %.2f "
        "us/record\n",
        format == TWOtlpPayloadFormat::Legacy ? "legacy" : "current", static_cast<double>(plain) / records,
        static_cast<double>(gzipped) / records,
        100.0 * static_cast<double>(gzipped) / static_cast<double>(plain), buildSeconds * 1e6 / records,
        gzipSeconds * 1e6 / records);
  }
}

}  // namespace

int main() {
  RunLoop::main();  // the main loop belongs to this thread
  const auto root = std::filesystem::temp_directory_path() / ("tidewell-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  FileLocations::overrideRoot(root);
  std::printf("max RSS %.1f MiB before any pipeline\n", static_cast<double>(maxRssKiB()) / 1024);

  auto applicationInfo = TWApplicationInfo::initializeWithSettings(ShellPreferences());
  auto deviceInfo = TWLoggerPlugin::getDeviceInfoInstance();

  // Bounded first: max RSS only ever grows, so this order gives the bounded run's peak alone.
  pipelineRun("logInfo -> store, bounded to 10,000", root, TWLogDeliveryOptions{}, applicationInfo,
              deviceInfo);
  TWLogDeliveryOptions unbounded;
  unbounded.maxStoredLogs = 0;
  unbounded.maxStoredBytes = 0;
  pipelineRun("logInfo -> store, unbounded", root, unbounded, applicationInfo, deviceInfo);
  const std::filesystem::path unboundedStore = VRLLogStore::defaultDatabasePath();

  const double plain = plainInsertSeconds(unboundedStore, root / "plain.db", 1000);
  std::printf("plain SQLite insert loop, transactions of 1000 rows: %.3f s: %.0f rows/s\n", plain,
              kRecords / plain);

  otlpSizes();
  std::filesystem::remove_all(root);
  return 0;
}
