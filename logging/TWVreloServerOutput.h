#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "logging/TWVreloServerOutputOptions.h"
#include "logging/pipeline/VRLBufferedOutput.h"
#include "platform/NotificationCenter.h"

namespace tw {

class TWDeviceInfo;
class URLSession;

// Sends Brume records to "https://<host>/<app>/moduleservices/log" in chunks. Its own retry rule
// replaces the base's: each consecutive failure stretches the flush interval (1.5^n seconds more,
// up to maxRetryInterval), and after five in a row only pings go out ("moduleservices/ping", at
// the same growing intervals) until one succeeds. When logs fail again right after a good ping,
// pinging resumes at once where its intervals left off, so a server that answers pings but not
// logs is not asked every few seconds for ever. 404 answers from the log or ping endpoint (a
// static host has neither) stop sending until the next start. It follows the network state
// ("TWNetworkChangedNotification") and keeps at most 1000 stored logs at start.
//
// The log request carries only the cookies of the shared cookie store that match the log URL.
class TWVreloServerOutput : public VRLBufferedOutput {
 public:
  static constexpr int64_t kRetryLimit = 4;  // reached above this many consecutive failures
  static constexpr size_t kBacklogLimit = 1000;

  // Throws std::invalid_argument("Missing TWDeviceInfo.") without the options' device information.
  TWVreloServerOutput(VRLLogger& logger, std::string tagPattern, TWVreloServerOutputOptions options);
  ~TWVreloServerOutput() override;

  std::string typeName() const override { return "TWVreloServerOutput"; }

  void configure() override;
  void writeChunk(const VRLBufferedOutputChunk& chunk, WriteCompletion completion) override;
  void callWriteChunk(std::shared_ptr<VRLBufferedOutputChunk> chunk) override;
  void setUpTimer() override;
  void truncateBufferedLogs() override;
  // A Brume warning from "TWLogger".
  VRLLogStore::DroppedRecordMaker droppedLogsRecordMaker() const override;

  bool reachedRetryLimit() const;
  // 1.5^min(count, 20) + flushInterval seconds, at most maxRetryInterval.
  double calculateRetryTime(int64_t count) const;
  void setUpPingTimer();
  void requestPing();
  // The chunk's records, in order, as the JSON array the server takes.
  static Json getBufferLogsFromOutputChunk(const VRLBufferedOutputChunk& chunk);
  static std::string getRestAPIUrlWithHostname(const std::string& hostname, const std::string& applicationUrl,
                                               int64_t clientTimestamp);
  void networkDidChanged(const Notification& notification);
  // Made on first use from the given configuration, one connection per host.
  URLSession& urlSession();

  int64_t retryCount() const { return retryCount_; }
  int64_t pingRequestRetryCount() const { return pingRequestRetryCount_; }
  const std::string& hostname() const { return hostname_; }
  const std::string& applicationUrl() const { return applicationUrl_; }
  const std::string& deviceUUID() const { return deviceUUID_; }

 private:
  std::string hostname_;
  std::string applicationUrl_;
  std::string deviceUUID_;
  int64_t retryCount_ = 0;
  int64_t pingRequestRetryCount_ = 0;
  // Grows with each good ping that was not followed by logs going through; 0 after a success.
  int64_t pingLevel_ = 0;
  std::shared_ptr<TWDeviceInfo> deviceInfo_;
  URLSessionConfigurationSource sessionConfiguration_;
  std::shared_ptr<URLSession> urlSession_;
  NotificationCenter::Token networkObserver_ = 0;
};

}  // namespace tw
