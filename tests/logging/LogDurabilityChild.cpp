// A process that logs steadily through the real pipeline (GLib run loop, SQLite store, HTTPS server
// output) so that a test can kill it at random moments. After each batch it reports on stdout the
// last index whose store write has completed: "stored <run>-<n>".
//
//   log_durability_child ROOT HOST APP CA_FILE RESOLVE RUN log|drain [MAX_STORED_LOGS]
//
// In "drain" mode it logs nothing, sends what is stored and exits 0 once the store is empty.
// MAX_STORED_LOGS bounds the store, so that it trims while the child logs.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "device/TWApplicationInfo.h"
#include "device/TWDeviceInfo.h"
#include "logging/TWLoggerPlugin.h"
#include "logging/TWVreloFilter.h"
#include "logging/TWVreloLogger.h"
#include "logging/TWVreloServerOutput.h"
#include "logging/pipeline/VRLBufferedOutputNotifications.h"
#include "platform/FileLocations.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/net/NetworkSettings.h"

using namespace tw;

namespace {

struct Child {
  std::unique_ptr<TWVreloLogger> engine;
  VRLOutput* server = nullptr;
  std::string run;
  int next = 0;
  std::unique_ptr<Timer> timer;

  void logBatch() {
    constexpr int kBatch = 4;
    for (int i = 0; i < kBatch; ++i, ++next) {
      engine->processLog(std::nullopt, run + "-" + std::to_string(next), "Durability", TWLogLevel::Info,
                         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    }
    // The store runs requests in order: once this empty write completes, every log before it is
    // stored. It is requested from the main loop so that it follows the logs even when their
    // emission was handed to the loop.
    const int last = next - 1;
    RunLoop::main().post([this, last] {
      engine->vreloLogger()->logStore().addLogs({}, *server, [this, last] {
        std::printf("stored %s-%d\n", run.c_str(), last);
        std::fflush(stdout);
      });
    });
    timer = RunLoop::main().scheduleTimer(std::chrono::milliseconds(15), std::chrono::milliseconds(0),
                                          [this] { logBatch(); });
  }

  void checkDrained() {
    engine->vreloLogger()->logStore().retrieveLogsForOutput(*server, [](std::vector<VRLLog> logs) {
      if (logs.empty()) {
        std::exit(0);
      }
    });
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8 && argc != 9) {
    std::fprintf(stderr, "usage: %s ROOT HOST APP CA_FILE RESOLVE RUN log|drain [MAX_STORED_LOGS]\n",
                 argv[0]);
    return 2;
  }
  RunLoop::main();  // this thread's, before any worker thread asks for it
  const std::string root = argv[1], host = argv[2], app = argv[3], mode = argv[7];
  FileLocations::overrideRoot(root);
  NetworkSettings::setExtraCAFile(std::filesystem::path(argv[4]));
  NetworkSettings::setResolve(std::string(argv[5]));

  Child child;
  child.run = argv[6];
  ShellPreferences preferences;
  auto applicationInfo = TWApplicationInfo::initializeWithSettings(preferences);
  auto deviceInfo = TWLoggerPlugin::getDeviceInfoInstance();

  // The default configuration's pace (ten logs every six seconds) would take minutes to drain a
  // test's worth of logs; the same filter and output with larger, faster chunks.
  VRLLoggerConfiguration configuration = VRLLoggerConfiguration::defaultConfiguration();
  const std::string tag = TWVreloLogger::calculateServerTag(host, app);
  configuration.filterSettings.push_back(
      VRLFilterSetting::initWithFilter<TWVreloFilter>("twlogger.**", deviceInfo, false));
  TWVreloServerOutputOptions options;
  options.hostname = host;
  options.applicationUrl = app;
  options.deviceInfo = deviceInfo;
  // Tells the test which run sent each request.
  options.sessionConfiguration = [run = child.run] {
    URLSessionConfiguration session;
    session.additionalHeaders = {{"User-Agent", "DurabilityChild/" + run}};
    return session;
  };
  options.buffered.flushInterval = 0;
  options.buffered.logLimit = 200;
  options.buffered.maxRetryCount = 0;
  if (argc == 9) {
    options.buffered.storeLimits.maxLogs = std::strtoull(argv[8], nullptr, 10);
  }
  configuration.outputSettings.push_back(
      VRLOutputSetting::initWithOutput<TWVreloServerOutput>(tag, std::move(options)));
  child.engine = std::make_unique<TWVreloLogger>(
      host, app, std::nullopt, std::nullopt, std::nullopt, std::nullopt, applicationInfo, deviceInfo,
      TWLogDeliveryOptions{}, std::make_unique<VRLLogger>(std::move(configuration)));
  child.server = child.engine->vreloLogger()->outputs().begin()->second.get();

  NotificationCenter::Token token = 0;
  if (mode == "drain") {
    token = NotificationCenter::defaultCenter().addObserver(
        VRLBufferedOutputDidSuccessWriteChunkNotification,
        [&child](const Notification&) { child.checkDrained(); });
    child.checkDrained();
  } else {
    child.logBatch();
  }
  RunLoop::main().run();
  NotificationCenter::defaultCenter().removeObserver(token);
  return 0;
}
