#pragma once

#include <memory>
#include <vector>

#include "logging/pipeline/VRLFilterSetting.h"
#include "logging/pipeline/VRLLogStore.h"
#include "logging/pipeline/VRLOutputSetting.h"

namespace tw {

// What a pipeline is built from: its store and the ordered filter and output settings.
struct VRLLoggerConfiguration {
  std::unique_ptr<VRLLogStore> logStore;
  std::vector<VRLFilterSetting> filterSettings;
  std::vector<VRLOutputSetting> outputSettings;

  // The default store and no filters or outputs.
  static VRLLoggerConfiguration defaultConfiguration() { return {VRLLogStore::defaultLogStore(), {}, {}}; }
};

}  // namespace tw
