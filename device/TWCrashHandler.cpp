#include "device/TWCrashHandler.h"

#include <cxxabi.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>

#include "device/TWCallStack.h"
#include "logging/TWLogger.h"

namespace tw {

namespace {

struct HandledSignal {
  int number;
  const char* label;
};

// In the order they are installed and restored. A broken pipe is no crash: the shell ignores
// SIGPIPE and the failed write reports EPIPE where it was made.
constexpr std::array<HandledSignal, 5> kHandledSignals{{{SIGABRT, "SIGABRT signal"},
                                                        {SIGILL, "SIGILL signal"},
                                                        {SIGSEGV, "SIGSEGV signal"},
                                                        {SIGFPE, "SIGFPE signal"},
                                                        {SIGBUS, "SIGBUS signal"}}};

// A crash handler runs on the stack of the thread that crashed; a stack overflow leaves it none,
// so the deploying (main) thread gets a stack of its own for signal handlers.
constexpr size_t kAlternateStackSize = 512 * 1024;
alignas(16) char gAlternateStack[kAlternateStackSize];

// Written by deploy before any handler is installed, only read by the handlers.
std::atomic<TWLogger*> gLogger{nullptr};
std::terminate_handler gPreviousTerminate = nullptr;
std::array<struct sigaction, kHandledSignals.size()> gPreviousActions{};
timespec gPause{};

// One crash event per deployment: the first thread to crash reports it; a crash on that thread
// while it reports (a fault in the logging itself) puts the previous handlers back at once, and a
// crash on another thread waits until they are back.
enum Phase : int { kArmed, kHandling, kRestored };
std::atomic<int> gPhase{kRestored};
std::atomic<pid_t> gHandlingThread{0};

enum class Claim { First, Nested, Other };

Claim claimCrash() {
  const pid_t self = ::gettid();
  int expected = kArmed;
  if (gPhase.compare_exchange_strong(expected, kHandling)) {
    gHandlingThread.store(self);
    return Claim::First;
  }
  if (expected == kHandling && gHandlingThread.load() == self) {
    return Claim::Nested;
  }
  return Claim::Other;
}

// Async-signal-safe: a store and sigaction calls.
void restorePreviousHandlers() {
  std::set_terminate(gPreviousTerminate);
  for (size_t i = 0; i < kHandledSignals.size(); ++i) {
    ::sigaction(kHandledSignals[i].number, &gPreviousActions[i], nullptr);
  }
  gPhase.store(kRestored);
}

void sleepFor(timespec duration) {
  while (::nanosleep(&duration, &duration) != 0 && errno == EINTR) {
  }
}

void pauseForStore() { sleepFor(gPause); }

// The report allocates and takes locks in a crashed process, so it can deadlock (a crash inside the
// allocator, or inside the logger holding its lock). An alarm bounds it: when the report and its
// pause overrun, the crash signal ends the process as it would have without this handler. A hung
// app would be worse than a lost record.
constexpr unsigned kReportSeconds = 2;
std::atomic<int> gCrashSignal{0};
struct sigaction gPreviousAlarmAction {};
unsigned gPreviousAlarm = 0;

void onReportOverrun(int /*number*/) {
  restorePreviousHandlers();
  const int crash = gCrashSignal.load();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(crash, &fallback, nullptr);
  sigset_t unblocked;
  ::sigemptyset(&unblocked);
  ::sigaddset(&unblocked, crash);
  ::pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
  ::raise(crash);
}

void armReportGuard(int crashSignal) {
  gCrashSignal.store(crashSignal);
  struct sigaction action {};
  action.sa_handler = onReportOverrun;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGALRM, &action, &gPreviousAlarmAction);
  sigset_t unblocked;
  ::sigemptyset(&unblocked);
  ::sigaddset(&unblocked, SIGALRM);
  ::pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
  const auto pauseSeconds = static_cast<unsigned>(gPause.tv_sec) + (gPause.tv_nsec > 0 ? 1 : 0);
  gPreviousAlarm = ::alarm(pauseSeconds + kReportSeconds);
}

// The report finished in time: the app's own alarm comes back.
void disarmReportGuard() {
  ::alarm(0);
  ::sigaction(SIGALRM, &gPreviousAlarmAction, nullptr);
  ::alarm(gPreviousAlarm);
}

// A second crashed thread must not end the process before the first one's record is stored; it
// gives up waiting once the first has had far longer than its pause.
void waitUntilRestored() {
  constexpr timespec kStep{0, 10'000'000};
  const long limit = (gPause.tv_sec + 5) * 100;
  for (long waited = 0; gPhase.load() == kHandling && waited < limit; ++waited) {
    sleepFor(kStep);
  }
  restorePreviousHandlers();
}

std::string currentExceptionReason() {
  const std::exception_ptr current = std::current_exception();
  if (!current) {
    return "std::terminate called without an active exception";
  }
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type) {
      return "uncaught exception";
    }
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
    return std::string("uncaught exception of type ") +
           (status == 0 && readable ? readable.get() : type->name());
  }
}

// The first crash is reported, under the guard (guardSignal ends the process if the report
// hangs); every crash then does, or waits for, the restoring of the previous handlers.
template <typename Report>
void handleCrash(int guardSignal, const Report& report) {
  const Claim claim = claimCrash();
  if (claim == Claim::First) {
    armReportGuard(guardSignal);
    report();
    pauseForStore();
    disarmReportGuard();
    restorePreviousHandlers();
  } else if (claim == Claim::Nested) {
    restorePreviousHandlers();
  } else {
    waitUntilRestored();
  }
}

[[noreturn]] void onTerminate() {
  handleCrash(SIGABRT, [] {
    // A failure to log must not keep the crash from being reported by the previous handler.
    try {
      const std::string reason = currentExceptionReason();
      if (TWLogger* logger = gLogger.load()) {
        logger->logFatal(TWCrashHandler::fatalMessage(reason), TWCrashHandler::kModule, std::nullopt,
                         TWLoggedException{reason, currentCallStack()});
      }
    } catch (...) {
    }
  });
  // The process ends as it would have without this handler: the previous handler reports the
  // exception (the runtime's default prints it) and aborts.
  gPreviousTerminate();
  std::abort();
}

const char* labelOf(int number) {
  for (const HandledSignal& handled : kHandledSignals) {
    if (handled.number == number) {
      return handled.label;
    }
  }
  return "unknown signal";
}

// Logging allocates and takes the pipeline's locks, which is not async-signal-safe: a crash inside
// the allocator or the pipeline can make the report itself fail. The handler accepts that risk for
// the first crash only (the record is worth it, and the process is ending anyway): a crash during
// the report skips straight to restoring, and a report that hangs is cut short by the guard, so
// the process still ends.
void onSignal(int number, siginfo_t* info, void* /*context*/) {
  const int savedErrno = errno;
  handleCrash(number, [number] {
    // An exception must not leave a signal handler, and a failure to log must not keep the
    // previous handler from seeing the crash.
    try {
      if (TWLogger* logger = gLogger.load()) {
        std::string stack;
        for (const std::string& frame : currentCallStack()) {
          if (!stack.empty()) {
            stack += '\n';
          }
          stack += frame;
        }
        logger->logFatal(TWCrashHandler::fatalMessage(labelOf(number)), TWCrashHandler::kModule, std::nullopt,
                         stack);
      }
    } catch (...) {
    }
  });
  // A fault comes back when its instruction runs again, now meeting the previous disposition. A
  // signal sent by a process (kill, raise, abort) does not: send it again so that it ends the
  // process as it would have without this handler.
  if (info != nullptr && info->si_code <= 0) {
    ::raise(number);
  }
  errno = savedErrno;
}

// The handler the runtime installs when there is none: a null handler stands for it.
std::terminate_handler runtimeDefaultTerminate() {
  static const std::terminate_handler handler = [] {
    const std::terminate_handler current = std::set_terminate(nullptr);
    const std::terminate_handler fallback = std::get_terminate();
    std::set_terminate(current);
    return fallback;
  }();
  return handler;
}

void installAlternateStack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
    return;  // the thread has one already
  }
  stack_t ours{};
  ours.ss_sp = gAlternateStack;
  ours.ss_size = kAlternateStackSize;
  ::sigaltstack(&ours, nullptr);
}

}  // namespace

TWCrashHandler::TWCrashHandler(std::chrono::milliseconds pause) : pause_(pause) {}

std::string TWCrashHandler::fatalMessage(const std::string& reason) {
  return "A fatal error has occurred. Please contact Tidewell support: " + reason;
}

void TWCrashHandler::deploy() {
  TWLogger* logger = TWLogger::sharedInstance();
  gLogger.store(logger);
  const std::terminate_handler previous = std::get_terminate();
  if (previous != runtimeDefaultTerminate()) {
    if (logger) {
      logger->logDebug("TWCrashHandler is already deployed, doing nothing", kModule);
    }
    return;
  }
  // Everything a handler needs is made now, not in a crashed process.
  prepareCallStackCapture();
  installAlternateStack();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(pause_);
  gPause = timespec{static_cast<time_t>(seconds.count()),
                    static_cast<long>(std::chrono::nanoseconds(pause_ - seconds).count())};
  gPreviousTerminate = previous;
  gPhase.store(kArmed);

  std::set_terminate(onTerminate);
  struct sigaction action {};
  action.sa_sigaction = onSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigemptyset(&action.sa_mask);
  // One call installs the handler and returns what was there, leaving no moment in which the
  // signal is ignored.
  for (size_t i = 0; i < kHandledSignals.size(); ++i) {
    ::sigaction(kHandledSignals[i].number, &action, &gPreviousActions[i]);
  }
}

}  // namespace tw
