#pragma once

#include <functional>
#include <memory>
#include <string>

#include "logging/pipeline/VRLFilter.h"
#include "logging/pipeline/VRLSettings.h"

namespace tw {

// Which filter to create, for which tag pattern, with which settings. Immutable.
class VRLFilterSetting {
 public:
  // Creates the filter for a pipeline; a factory that returns null is dropped.
  using FilterClass =
      std::function<std::unique_ptr<VRLFilter>(VRLLogger& logger, const std::string& tagPattern)>;

  VRLFilterSetting(FilterClass filterClass, std::string tagPattern, VRLSettings settings = {})
      : filterClass_(std::move(filterClass)),
        tagPattern_(std::move(tagPattern)),
        settings_(std::move(settings)) {}

  // The setting for filter type Filter.
  template <typename Filter>
  static VRLFilterSetting initWithFilter(std::string tagPattern, VRLSettings settings = {}) {
    return VRLFilterSetting(
        [](VRLLogger& logger, const std::string& pattern) {
          return std::make_unique<Filter>(logger, pattern);
        },
        std::move(tagPattern), std::move(settings));
  }

  const FilterClass& filterClass() const { return filterClass_; }
  const std::string& tagPattern() const { return tagPattern_; }
  const VRLSettings& settings() const { return settings_; }

 private:
  FilterClass filterClass_;
  std::string tagPattern_;
  VRLSettings settings_;
};

}  // namespace tw
