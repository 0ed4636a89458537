#pragma once

#include <algorithm>
#include <array>

namespace tw {

// The zoom levels of a page, as browsers step them (Ctrl+plus, Ctrl+minus); 1 is the page's own
// size.
class PageZoom {
 public:
  static constexpr std::array<double, 13> kLevels = {0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1,
                                                     1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

  // The next level above zoom (the largest stays).
  static double larger(double zoom) {
    for (double level : kLevels) {
      if (level > zoom + 0.001) return level;
    }
    return kLevels.back();
  }

  // The next level below zoom (the smallest stays).
  static double smaller(double zoom) {
    for (auto level = kLevels.rbegin(); level != kLevels.rend(); ++level) {
      if (*level < zoom - 0.001) return *level;
    }
    return kLevels.front();
  }

  // zoom within the levels' range; anything that is no number is the page's own size.
  static double bounded(double zoom) {
    if (!(zoom == zoom)) return 1.0;
    return std::clamp(zoom, kLevels.front(), kLevels.back());
  }
};

}  // namespace tw
