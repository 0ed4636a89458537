#pragma once

#include <optional>
#include <string>

#include "logging/pipeline/VRLLogStore.h"
#include "logging/pipeline/VRLOutput.h"

namespace tw {

// Keeps every record it receives in the log store, within the store's bounds, and sends nothing:
// the output of an app that names no server to send its logs to. Its records survive the run for
// whoever reads the store. Main thread.
class TWVreloStoreOutput final : public VRLOutput {
 public:
  // useOtlp: the record counting dropped logs is written in the OTLP format, else the server's.
  TWVreloStoreOutput(VRLLogger& logger, std::string tagPattern, VRLStoreLimits limits, bool useOtlp);
  ~TWVreloStoreOutput() override;

  std::string typeName() const override { return "TWVreloStoreOutput"; }
  void configure() override;
  void emitLog(const VRLLog& log) override;

 private:
  VRLStoreLimits limits_;
  bool useOtlp_;
  std::optional<VRLLogStore::BoundKey> boundKey_;
};

}  // namespace tw
