#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tw {

// The development server's own certificate authority, kept in one folder so that a client told
// to trust ca.pem once keeps trusting the server across restarts:
//   ca.pem, ca-key.pem          the self-signed CA (created once, reused)
//   server.pem, server-key.pem  the server certificate for "localhost", "127.0.0.1" and the
//                               configured host names, signed by the CA; made again when it
//                               is missing, expired, signed by another CA or lacks a name
// Private keys are written with mode 0600. Throws std::runtime_error when OpenSSL fails or the
// folder cannot be written.
class DevCertificateAuthority {
 public:
  DevCertificateAuthority(std::filesystem::path folder, const std::vector<std::string>& hostNames);

  const std::filesystem::path& caFile() const { return caFile_; }
  const std::filesystem::path& serverCertificateFile() const { return serverCertificateFile_; }
  const std::filesystem::path& serverKeyFile() const { return serverKeyFile_; }
  // Every name the server certificate covers.
  const std::vector<std::string>& hostNames() const { return hostNames_; }

 private:
  std::filesystem::path caFile_;
  std::filesystem::path caKeyFile_;
  std::filesystem::path serverCertificateFile_;
  std::filesystem::path serverKeyFile_;
  std::vector<std::string> hostNames_;
};

}  // namespace tw
