#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace tw {

// The CA certificates a transfer trusts when an extra CA file is set: the system bundle curl
// would use, followed by the extra file, as one PEM text handed to curl in memory. Built once per
// extra file (and rebuilt when that file changes), then shared by every transfer. Handing curl a
// ready bundle keeps its per-transfer path plain; an SSL-context callback per transfer costs
// far more than the handshake it adds to. Any thread.
class CurlTrustBundle {
 public:
  // The bundle for extraCAFile; null when neither the system bundle nor the file can be read
  // (the transfer then keeps curl's default trust, and an untrusted server is refused).
  static std::shared_ptr<const std::string> forExtraCAFile(const std::filesystem::path& extraCAFile);
};

}  // namespace tw
