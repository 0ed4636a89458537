/*
 * Sets SIGPIPE to be ignored across the whole process, with no extra signals masked.
 */
#include "platform/BrokenPipes.h"

#include <signal.h>

namespace tw {

void ignoreBrokenPipeSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace tw
