// A process that deploys the crash handler and then crashes in the way its first argument names,
// so that a test can check the record it left and how it ended.
//
//   crash_handler_child MODE RECORDS_FILE
//       every log call is appended to RECORDS_FILE as one JSON line; the handler does not pause
//   crash_handler_child store-MODE RECORDS_FILE ROOT HOST APP CA_FILE RESOLVE
//       logs go through the real pipeline (SQLite store under ROOT, server output to HOST/APP) and
//       the handler pauses as in the shell; "drain" sends what is stored and exits 0 once empty
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "device/TWApplicationInfo.h"
#include "device/TWCrashHandler.h"
#include "device/TWCrashHandlerPlugin.h"
#include "logging/TWLogger.h"
#include "logging/TWLoggerPlugin.h"
#include "logging/TWVreloFilter.h"
#include "logging/TWVreloLogger.h"
#include "logging/TWVreloServerOutput.h"
#include "logging/pipeline/VRLBufferedOutputNotifications.h"
#include "platform/BrokenPipes.h"
#include "platform/FileLocations.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/net/NetworkSettings.h"

using namespace tw;

// The crashing functions have external linkage and are exported (the child links with
// ENABLE_EXPORTS), so the test can find them by name in the recorded stack.
extern "C" {
[[gnu::noinline]] void crashChildWriteThroughNull() {
  volatile int* volatile nowhere = nullptr;  // read back at run time: the compiler cannot see the null
  *nowhere = 1;
}

[[gnu::noinline]] void crashChildThrow(const char* reason) { throw std::runtime_error(reason); }

[[gnu::noinline]] int crashChildRecurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth == INT_MAX) {
    return 0;  // far past any stack's end
  }
  return crashChildRecurse(depth + 1) + frame[0];
}

[[gnu::noinline]] int crashChildDivide(int dividend) {
  volatile int zero = 0;
  return dividend / zero;
}
}

namespace {

// Appends each call as a JSON line with one write, so a line is on disk before the process dies.
class FileRecordingEngine final : public TWLoggerEngine {
 public:
  explicit FileRecordingEngine(const char* path) : fd_(::open(path, O_WRONLY | O_CREAT | O_APPEND, 0600)) {}

  void processLog(const std::string& message, const std::optional<std::string>& module,
                  const std::optional<std::string>& stack, TWLogLevel level, const std::optional<Json>&,
                  const std::optional<std::string>&) override {
    if (failOnFatal && level == TWLogLevel::Fatal) {
      std::abort();  // a fault inside the report itself
    }
    while (hangOnFatal && level == TWLogLevel::Fatal) {
      ::pause();  // a report that never ends, as a deadlock would leave it
    }
    Json line = {{"level", static_cast<int>(level)}, {"message", message}};
    if (module) line["module"] = *module;
    if (stack) line["stack"] = *stack;
    const std::string text = line.dump() + "\n";
    if (::write(fd_, text.data(), text.size()) < 0) {
      std::perror("record");
    }
  }

  void processLog(const std::optional<std::string>& instant, const std::string& message,
                  const std::optional<std::string>& source, TWLogLevel level,
                  const std::optional<Json>& attributes, const std::optional<std::string>& stack,
                  const std::optional<std::string>&, const std::optional<std::string>&,
                  const std::optional<std::string>&) override {
    processLog(message, source, stack, level, attributes, instant);
  }

  bool failOnFatal = false;
  bool hangOnFatal = false;

 private:
  int fd_;
};

// Writes into a pipe nobody reads, twice: each must fail with EPIPE, and the process goes on with
// SIGPIPE still ignored and the crash handlers still in place.
int breakPipeTwice() {
  int fds[2];
  if (::pipe(fds) != 0) return 4;
  ::close(fds[0]);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const char byte = 'x';
    const ssize_t written = ::write(fds[1], &byte, 1);
    if (written != -1 || errno != EPIPE) return 5;
  }
  struct sigaction pipeAction {};
  struct sigaction segvAction {};
  if (::sigaction(SIGPIPE, nullptr, &pipeAction) != 0 || pipeAction.sa_handler != SIG_IGN) return 6;
  if (::sigaction(SIGSEGV, nullptr, &segvAction) != 0 || (segvAction.sa_flags & SA_SIGINFO) == 0) return 7;
  return 0;
}

// As in the shell, which ignores SIGPIPE before any handler is deployed.
void breakPipeInTheShellsWay() {
  ignoreBrokenPipeSignals();
  TWCrashHandler(std::chrono::milliseconds(0)).deploy();
  std::exit(breakPipeTwice());
}

[[noreturn]] void neverHere() {
  std::fprintf(stderr, "the crash did not end the process\n");
  std::_Exit(7);
}

void crash(const std::string& mode) {
  if (mode == "exception") {
    crashChildThrow("disk on fire");
  } else if (mode == "exception-thread") {
    std::thread([] { crashChildThrow("worker on fire"); }).join();
  } else if (mode == "exception-detached") {
    // The main thread goes on running its loop meanwhile.
    std::thread([] { crashChildThrow("worker on fire"); }).detach();
  } else if (mode == "segv") {
    crashChildWriteThroughNull();
  } else if (mode == "segv-thread") {
    std::thread([] { crashChildWriteThroughNull(); }).join();
  } else if (mode == "segv-two-threads") {
    std::thread first([] { crashChildWriteThroughNull(); });
    std::thread second([] { crashChildWriteThroughNull(); });
    first.join();
    second.join();
  } else if (mode == "stack-overflow") {
    std::printf("%d\n", crashChildRecurse(0));
  } else if (mode == "abort") {
    std::abort();
  } else if (mode == "fpe") {
    std::printf("%d\n", crashChildDivide(1));
  } else if (mode == "ill") {
    __builtin_trap();
  } else if (mode == "bus-sent") {
    ::raise(SIGBUS);
  } else if (mode == "pipe-default") {
    // Where SIGPIPE keeps its default, it ends the process as it would without the handler.
    int fds[2];
    if (::pipe(fds) == 0) {
      ::close(fds[0]);
      const char byte = 'x';
      std::printf("%zd\n", ::write(fds[1], &byte, 1));
    }
  }
}

// The real pipeline as the shell has it. A drain sends at once in large chunks; a crashing run
// waits far longer than its life before sending, so what the server gets was stored.
std::unique_ptr<TWVreloLogger> makePipelineEngine(char** argv, bool sendAtOnce, VRLOutput** serverOutput) {
  const std::string root = argv[3], host = argv[4], app = argv[5];
  FileLocations::overrideRoot(root);
  NetworkSettings::setExtraCAFile(std::filesystem::path(argv[6]));
  NetworkSettings::setResolve(std::string(argv[7]));
  auto applicationInfo = TWApplicationInfo::initializeWithSettings(ShellPreferences());
  auto deviceInfo = TWLoggerPlugin::getDeviceInfoInstance();
  VRLLoggerConfiguration configuration = VRLLoggerConfiguration::defaultConfiguration();
  configuration.filterSettings.push_back(
      VRLFilterSetting::initWithFilter<TWVreloFilter>("twlogger.**", deviceInfo, false));
  TWVreloServerOutputOptions options;
  options.hostname = host;
  options.applicationUrl = app;
  options.deviceInfo = deviceInfo;
  options.buffered.flushInterval = sendAtOnce ? 0 : 600;
  options.buffered.logLimit = 200;
  options.buffered.maxRetryCount = 0;
  configuration.outputSettings.push_back(VRLOutputSetting::initWithOutput<TWVreloServerOutput>(
      TWVreloLogger::calculateServerTag(host, app), std::move(options)));
  auto engine = std::make_unique<TWVreloLogger>(
      host, app, std::nullopt, std::nullopt, std::nullopt, std::nullopt, applicationInfo, deviceInfo,
      TWLogDeliveryOptions{}, std::make_unique<VRLLogger>(std::move(configuration)));
  *serverOutput = engine->vreloLogger()->outputs().begin()->second.get();
  return engine;
}

int runWithPipeline(const std::string& mode, char** argv) {
  RunLoop::main();  // this thread's, before any worker thread asks for it
  VRLOutput* server = nullptr;
  std::shared_ptr<TWVreloLogger> engine = makePipelineEngine(argv, mode == "drain", &server);
  TWLogger::initializeWithEngine(engine);
  if (mode == "drain") {
    const auto exitWhenEmpty = [&] {
      engine->vreloLogger()->logStore().retrieveLogsForOutput(*server, [](std::vector<VRLLog> logs) {
        if (logs.empty()) std::exit(0);
      });
    };
    NotificationCenter::defaultCenter().addObserver(VRLBufferedOutputDidSuccessWriteChunkNotification,
                                                    [&](const Notification&) { exitWhenEmpty(); });
    exitWhenEmpty();
  } else {
    TWCrashHandler().deploy();
    // Crash from inside the running loop, as the app would.
    RunLoop::main().post([crashMode = mode.substr(6)] { crash(crashMode); });
  }
  RunLoop::main().run();
  return 0;
}

}  // namespace

// In a sanitizer build (-DTIDEWELL_SANITIZE=address) the sanitizer's own handlers of the fatal
// signals would report this process's crashes before the handler under test, and end it with an
// exit code rather than the signal. The child crashes on purpose: it leaves the signals to the
// crash handler, as a release build does. (Its own file is built without UBSan, whose checks
// would stop the deliberate null write and division first.) Unused without a sanitizer.
extern "C" [[gnu::used]] const char* __asan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:use_sigaltstack=0:"
         "detect_leaks=0";
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s MODE RECORDS_FILE [ROOT HOST APP CA_FILE RESOLVE]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "drain" || mode.rfind("store-", 0) == 0) {
    if (argc != 8) return 2;
    return runWithPipeline(mode, argv);
  }

  auto engine = std::make_shared<FileRecordingEngine>(argv[2]);
  std::string crashMode = mode;
  if (mode == "foreign-handler") {
    std::set_terminate([] { std::abort(); });
    crashMode = "segv";
  }
  if (mode != "no-logger") {
    TWLogger::initializeWithEngine(engine);
  } else {
    crashMode = "segv";
  }
  if (mode == "fail-in-report") {
    engine->failOnFatal = true;
    crashMode = "segv";
  }
  if (mode == "hang-in-report") {
    engine->hangOnFatal = true;
    crashMode = "segv";
  }
  if (mode == "pipe") {
    breakPipeInTheShellsWay();
  }
  if (mode == "plugin") {
    // As the container does it; the plug-in deploys with the shell's pause.
    TWCrashHandlerPlugin plugin;
    plugin.pluginInitialize();
    crashMode = "segv";
  } else {
    TWCrashHandler(std::chrono::milliseconds(0)).deploy();
  }
  if (mode == "deploy-twice") {
    TWCrashHandler(std::chrono::milliseconds(0)).deploy();
    crashMode = "segv";
  }
  crash(crashMode);
  neverHere();
}
