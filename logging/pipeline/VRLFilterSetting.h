#pragma once

#include <functional>
#include <memory>
#include <string>

#include "logging/pipeline/VRLFilter.h"
#include "logging/pipeline/VRLMakeWith.h"

namespace tw {

// Which filter to create, for which tag pattern. Immutable.
class VRLFilterSetting {
 public:
  // Creates the filter for a pipeline; a factory that returns null is dropped.
  using FilterClass =
      std::function<std::unique_ptr<VRLFilter>(VRLLogger& logger, const std::string& tagPattern)>;

  VRLFilterSetting(FilterClass filterClass, std::string tagPattern)
      : filterClass_(std::move(filterClass)), tagPattern_(std::move(tagPattern)) {}

  // The setting for filter type Filter, made as Filter(logger, tagPattern, arguments...) with
  // copies of arguments.
  template <typename Filter, typename... Arguments>
  static VRLFilterSetting initWithFilter(std::string tagPattern, Arguments... arguments) {
    return VRLFilterSetting(vrlMakeWith<VRLFilter, Filter>(std::move(arguments)...), std::move(tagPattern));
  }

  const FilterClass& filterClass() const { return filterClass_; }
  const std::string& tagPattern() const { return tagPattern_; }

 private:
  FilterClass filterClass_;
  std::string tagPattern_;
};

}  // namespace tw
