#pragma once

namespace tw {

// Something that emits events while started.
class TWEventEmitterProtocol {
 public:
  virtual ~TWEventEmitterProtocol() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
};

}  // namespace tw
