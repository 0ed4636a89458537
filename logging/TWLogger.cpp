#include "logging/TWLogger.h"

namespace tw {

namespace {

// Published once the shared logger exists; read without locking on every call site.
std::atomic<TWLogger*> gSharedLogger{nullptr};

std::optional<std::string> joinedCallStack(const std::optional<TWLoggedException>& exception) {
  if (!exception) {
    return std::nullopt;
  }
  std::string stack;
  for (size_t i = 0; i < exception->callStack.size(); ++i) {
    if (i > 0) {
      stack += '\n';
    }
    stack += exception->callStack[i];
  }
  return stack;
}

}  // namespace

TWLogger* TWLogger::initializeWithEngine(std::shared_ptr<TWLoggerEngine> engine) {
  // Never destroyed: components keep this pointer for the life of the process, and threads that
  // outlive main (downloads being cancelled, the log store's queue) may still log while the
  // process exits. A logger torn down by the exit would be used, and destroyed, during its end.
  union Immortal {
    explicit Immortal(std::shared_ptr<TWLoggerEngine> first) : logger(std::move(first)) {}
    ~Immortal() {}
    TWLogger logger;
  };
  // A function-local static is built exactly once even when first calls race; later engines are
  // ignored.
  static Immortal shared(std::move(engine));
  gSharedLogger.store(&shared.logger, std::memory_order_release);
  return &shared.logger;
}

TWLogger* TWLogger::sharedInstance() { return gSharedLogger.load(std::memory_order_acquire); }

TWLogger::TWLogger(std::shared_ptr<TWLoggerEngine> engine) : engine_(std::move(engine)) {}

TWLogger::~TWLogger() = default;

std::shared_ptr<TWLoggerEngine> TWLogger::loggerEngine() const { return engine_.load(); }

void TWLogger::setLoggerEngine(std::shared_ptr<TWLoggerEngine> engine) { engine_.store(std::move(engine)); }

void TWLogger::forward(TWLogLevel level, const std::string& message, const std::string& module,
                       const Extra& extra, const Text& stack, const Text& instant) {
  // Hold the engine for the whole call so a concurrent setLoggerEngine cannot destroy it.
  const auto engine = engine_.load();
  if (engine) {
    engine->processLog(message, module, stack, level, extra, instant);
  }
}

void TWLogger::logTrace(const std::string& message, const std::string& module, Extra extra, Text instant) {
  forward(TWLogLevel::Trace, message, module, extra, std::nullopt, instant);
}

void TWLogger::logVerbose(const std::string& message, const std::string& module, Extra extra, Text instant) {
  forward(TWLogLevel::Verbose, message, module, extra, std::nullopt, instant);
}

void TWLogger::logDebug(const std::string& message, const std::string& module, Extra extra, Text instant) {
  forward(TWLogLevel::Debug, message, module, extra, std::nullopt, instant);
}

void TWLogger::logInfo(const std::string& message, const std::string& module, Extra extra, Text instant) {
  forward(TWLogLevel::Info, message, module, extra, std::nullopt, instant);
}

void TWLogger::logWarning(const std::string& message, const std::string& module, Extra extra, Text instant) {
  forward(TWLogLevel::Warning, message, module, extra, std::nullopt, instant);
}

void TWLogger::logError(const std::string& message, const std::string& module, Extra extra, Text stack,
                        Text instant) {
  forward(TWLogLevel::Error, message, module, extra, stack, instant);
}

void TWLogger::logFatal(const std::string& message, const std::string& module, Extra extra, Text stack,
                        Text instant) {
  forward(TWLogLevel::Fatal, message, module, extra, stack, instant);
}

void TWLogger::logError(const std::string& message, const std::string& module, Extra extra,
                        const std::optional<TWLoggedException>& exception, Text instant) {
  forward(TWLogLevel::Error, message, module, extra, joinedCallStack(exception), instant);
}

void TWLogger::logFatal(const std::string& message, const std::string& module, Extra extra,
                        const std::optional<TWLoggedException>& exception, Text instant) {
  forward(TWLogLevel::Fatal, message, module, extra, joinedCallStack(exception), instant);
}

}  // namespace tw
