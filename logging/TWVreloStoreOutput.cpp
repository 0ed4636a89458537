/*
 * Binds this output to the log store on configure, with its limits and a dropped-logs maker that
 * captures only the OTLP flag, then hands each record to the store, and unbinds it on destruction.
 */
#include "logging/TWVreloStoreOutput.h"

#include "logging/TWVreloFilter.h"

namespace tw {

TWVreloStoreOutput::TWVreloStoreOutput(VRLLogger& logger, std::string tagPattern, VRLStoreLimits limits,
                                       bool useOtlp)
    : VRLOutput(logger, std::move(tagPattern)), limits_(limits), useOtlp_(useOtlp) {}

TWVreloStoreOutput::~TWVreloStoreOutput() {
  // Only an output that configure bound is unbound.
  if (boundKey_) logStore().unbound(*boundKey_);
}

void TWVreloStoreOutput::configure() {
  boundKey_ = logStore().boundOutput(
      *this, limits_,
      [useOtlp = useOtlp_](uint64_t count) { return TWVreloFilter::droppedLogsRecord(count, useOtlp); }, {});
}

void TWVreloStoreOutput::emitLog(const VRLLog& log) { logStore().addLog(log, *this); }

}  // namespace tw
