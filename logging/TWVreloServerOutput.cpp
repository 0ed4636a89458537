/*
 * Sends buffered log chunks to the app server's "moduleservices/log" endpoint as a JSON array of
 * each log's userInfo, with the log URL's cookies and the device UUID as headers. callWriteChunk
 * counts failures in retryCount_ and, past kRetryLimit, stops sending and pings
 * "moduleservices/ping" on a back-off until a ping succeeds. Each successful ping raises
 * pingLevel_, which lengthens the next back-off, and while pingLevel_ is non-zero a single failed
 * write goes back to pinging. Completions are moved to the main thread before they touch counters.
 * configure must run first, since it reads the device UUID and registers the network observer, and
 * online and offline notifications restart sending or clear the buffer.
 */
#include "logging/TWVreloServerOutput.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "device/TWDeviceInfo.h"
#include "logging/TWLoggerPlugin.h"
#include "logging/TWVreloFilter.h"
#include "logging/pipeline/VRLLogger.h"
#include "platform/net/CookieStore.h"
#include "platform/net/URLSession.h"

namespace tw {

namespace {

std::string formatSeconds(double seconds) {
  char text[64];
  // "%f" gives six decimals: 2.5 becomes "2.500000".
  std::snprintf(text, sizeof text, "%f", seconds);
  return text;
}

// The "%ld | Error: %@" part of the failure lines.
std::string outcome(const std::optional<HTTPURLResponse>& response, const std::optional<URLError>& error) {
  // Without a response the status shows as 0.
  const long status = response ? response->statusCode : 0;
  std::string description = "none";
  if (error) {
    // An error with an empty description is shown by its domain and code instead.
    description =
        error->description.empty() ? error->domain + " " + std::to_string(error->code) : error->description;
  } else if (!response) {
    description = "no response";
  }
  return std::to_string(status) + " | Error: " + description;
}

bool succeeded(const std::optional<HTTPURLResponse>& response, const std::optional<URLError>& error) {
  // Only exactly 200 counts as success; any other 2xx is handled as a failure.
  return !error && response && response->statusCode == 200;
}

}  // namespace

TWVreloServerOutput::TWVreloServerOutput(VRLLogger& logger, std::string tagPattern,
                                         TWVreloServerOutputOptions options)
    : VRLBufferedOutput(logger, std::move(tagPattern), options.buffered),
      hostname_(std::move(options.hostname)),
      applicationUrl_(std::move(options.applicationUrl)),
      deviceInfo_(std::move(options.deviceInfo)),
      sessionConfiguration_(std::move(options.sessionConfiguration)) {
  // The output refuses to exist without device info, and throws from the constructor.
  if (!deviceInfo_) {
    throw std::invalid_argument("Missing TWDeviceInfo.");
  }
}

TWVreloServerOutput::~TWVreloServerOutput() {
  if (networkObserver_) {
    NotificationCenter::defaultCenter().removeObserver(networkObserver_);
  }
  if (urlSession_) {
    urlSession_->invalidateAndCancel();
  }
}

void TWVreloServerOutput::configure() {
  VRLBufferedOutput::configure();
  // The UUID is read from the plugin's device info instance at each configure, not from
  // deviceInfo_.
  deviceUUID_ = TWLoggerPlugin::getDeviceInfoInstance()->getDeviceUUID();
  retryCount_ = 0;
  pingRequestRetryCount_ = 0;
  // The observer is added only once, however often configure runs.
  if (!networkObserver_) {
    // Network changes arrive on the main thread; runOnMain keeps it so should one come from
    // elsewhere, and drops it once this output is gone.
    networkObserver_ = NotificationCenter::defaultCenter().addObserver(
        "TWNetworkChangedNotification", [this](const Notification& notification) {
          runOnMain([this, notification] { networkDidChanged(notification); });
        });
  }
}

double TWVreloServerOutput::calculateRetryTime(int64_t count) const {
  // The count is clamped to 0..20: with flushInterval 15, count 0 gives 1 + 15 = 16 and count 3
  // gives 3.375 + 15 = 18.375. The cap is the larger of maxRetryInterval and flushInterval.
  const double exponent = static_cast<double>(std::min<int64_t>(std::max<int64_t>(count, 0), 20));
  return std::min(std::pow(1.5, exponent) + flushInterval(), std::max(maxRetryInterval(), flushInterval()));
}

// With pingLevel_ 0, this becomes true only after kRetryLimit + 1 failures in a row.
bool TWVreloServerOutput::reachedRetryLimit() const {
  // After a ping let logs through once, one more failure is enough to go back to pinging.
  return retryCount_ > kRetryLimit || (pingLevel_ > 0 && retryCount_ > 0);
}

void TWVreloServerOutput::setUpTimer() {
  const double interval = calculateRetryTime(retryCount_);
  if (retryCount_ > 0) {
    // Only retries are logged, and once() keeps the line from repeating.
    deliveryLog().once("retrying", "Retrying send logs in " + formatSeconds(interval) + " seconds");
  }
  setTimer(scheduleAfter(interval, [this] { tick(); }));
}

void TWVreloServerOutput::setUpPingTimer() {
  // Pings after a ping that did not bring logs through start where the last ones left off.
  const double interval = calculateRetryTime(pingRequestRetryCount_ + pingLevel_);
  if (pingRequestRetryCount_ > 0) {
    deliveryLog().once("retrying ping", "Retrying send logs in " + formatSeconds(interval) + " seconds");
  }
  setTimer(scheduleAfter(interval, [this] { requestPing(); }));
}

void TWVreloServerOutput::callWriteChunk(std::shared_ptr<VRLBufferedOutputChunk> chunk) {
  // While pinging, chunks go back to the buffer unsent.
  if (reachedRetryLimit()) {
    returnChunkToBuffer(*chunk);
    return;
  }
  writeChunk(*chunk, writeCompletionOnMain([this, chunk](const VRLWriteResult& result) {
    if (result.ok()) {
      // A success clears both counters, so the back-off starts from the flush interval again.
      retryCount_ = 0;
      pingLevel_ = 0;
      chunkSent(chunk);
      return;
    }
    // The chunk is returned first, so its logs stay buffered whatever happens next.
    returnChunkToBuffer(*chunk);
    if (result.kind == VRLWriteResult::Kind::EndpointMissing) {
      // When endpointMissing returns true, this completion sets no timer and logs no line.
      if (endpointMissing(result.description)) {
        return;
      }
    } else {
      // Any answer other than 404, including a network failure, is reported as the endpoint
      // answering.
      endpointAnswered();
    }
    deliveryLog().once("failed", result.description);
    noteFailure();
    ++retryCount_;
    // Checked after the increment, so this very failure can switch the output to pinging.
    if (reachedRetryLimit()) {
      deliveryLog().once("ping", "Failed sending logs more than " + std::to_string(kRetryLimit + 1) +
                                     " times. A ping request will be sent");
      setUpPingTimer();
    } else if (!buffer().empty()) {
      setUpTimerIfNeeded();
    }
  }));
}

Json TWVreloServerOutput::getBufferLogsFromOutputChunk(const VRLBufferedOutputChunk& chunk) {
  Json records = Json::array();
  for (const VRLLog& log : chunk.logs()) {
    records.push_back(log.userInfo());
  }
  return records;
}

std::string TWVreloServerOutput::getRestAPIUrlWithHostname(const std::string& hostname,
                                                           const std::string& applicationUrl,
                                                           int64_t clientTimestamp) {
  return "https://" + hostname + "/" + applicationUrl +
         "/moduleservices/log?clientTimeInMillis=" + std::to_string(clientTimestamp);
}

URLSession& TWVreloServerOutput::urlSession() {
  // Created on first use, with one connection per host like the OTLP output.
  if (!urlSession_) {
    URLSessionConfiguration configuration = configurationFrom(sessionConfiguration_);
    configuration.maxConnectionsPerHost = 1;
    urlSession_ = URLSession::create(std::move(configuration));
  }
  return *urlSession_;
}

void TWVreloServerOutput::writeChunk(const VRLBufferedOutputChunk& chunk, WriteCompletion completion) {
  // When offline, no request is made and the write fails with status 0.
  if (!TWLoggerPlugin::getDeviceInfoInstance()->isConnected()) {
    completion(VRLWriteResult::failed(
        "Failed sending logs to Keelhouse API with Status Code: 0 | Error: the device is offline"));
    return;
  }
  // Milliseconds since the epoch from the main run loop's wall clock.
  const auto wall = RunLoop::main().clock().wallNow().time_since_epoch();
  const int64_t millis = std::chrono::duration_cast<std::chrono::milliseconds>(wall).count();

  URLRequest request;
  request.method = "POST";
  request.url = getRestAPIUrlWithHostname(hostname_, applicationUrl_, millis);
  request.headers["Content-Type"] = "application/json";
  request.headers["Accept"] = "application/json";
  // Only the cookies meant for the log URL: other sites' cookies must not reach this server.
  for (const auto& [name, value] : CookieStore::shared().requestHeaderFieldsForURL(request.url)) {
    request.headers[name] = value;
  }
  request.headers["tidewell-device-uuid"] = deviceUUID_;
  // The same dump settings as the OTLP output: compact, with invalid UTF-8 replaced.
  request.body = getBufferLogsFromOutputChunk(chunk).dump(-1, ' ', false, Json::error_handler_t::replace);

  urlSession()
      .dataTask(std::move(request),
                [completion = std::move(completion)](std::string, std::optional<HTTPURLResponse> response,
                                                     std::optional<URLError> error) {
                  if (succeeded(response, error)) {
                    completion(VRLWriteResult::sent());
                    return;
                  }
                  std::string line =
                      "Failed sending logs to Keelhouse API with Status Code: " + outcome(response, error);
                  // A host without the log endpoint (a static host) answers 404.
                  if (!error && response && response->statusCode == 404) {
                    completion(VRLWriteResult::endpointMissing(std::move(line)));
                  } else {
                    completion(VRLWriteResult::failed(std::move(line)));
                  }
                })
      ->resume();
}

void TWVreloServerOutput::requestPing() {
  URLRequest request;
  request.url = "https://" + hostname_ + "/" + applicationUrl_ + "/moduleservices/ping";
  // The counters belong to the main thread like the rest of the output.
  Task succeededOnMain = mainThreadTask([this] {
    endpointAnswered();
    deliveryLog().once("ping sent", "Ping sent with success");
    retryCount_ = 0;
    // The level grows by the number of pings this took: two failed pings and then a success add 3.
    pingLevel_ += pingRequestRetryCount_ + 1;
    pingRequestRetryCount_ = 0;
    // Normal sending resumes with retryCount_ at 0.
    setUpTimerIfNeeded();
  });
  // Builds a main-thread task for a failure line; the callback below makes it and runs it at once.
  auto failedOnMain = [this](std::string line, bool missing) {
    return mainThreadTask([this, line = std::move(line), missing] {
      if (missing) {
        if (endpointMissing(line)) {
          return;
        }
      } else {
        endpointAnswered();
      }
      deliveryLog().once("ping failed", line);
      ++pingRequestRetryCount_;
      setUpPingTimer();
    });
  };
  urlSession()
      .dataTask(std::move(request),
                [succeededOnMain, failedOnMain](std::string, std::optional<HTTPURLResponse> response,
                                                std::optional<URLError> error) {
                  if (succeeded(response, error)) {
                    succeededOnMain();
                    return;
                  }
                  const bool missing = !error && response && response->statusCode == 404;
                  failedOnMain("Failed requesting ping with Status Code: " + outcome(response, error),
                               missing)();
                })
      ->resume();
}

VRLLogStore::DroppedRecordMaker TWVreloServerOutput::droppedLogsRecordMaker() const {
  return [](uint64_t count) { return TWVreloFilter::droppedLogsRecord(count, false); };
}

void TWVreloServerOutput::truncateBufferedLogs() {
  // Nothing is dropped while the buffer holds no more than kBacklogLimit logs.
  if (buffer().size() <= kBacklogLimit) {
    return;
  }
  // The first kBacklogLimit logs in buffer order are kept, and the rest go through discardLogs.
  const std::vector<VRLLog> excess(buffer().begin() + static_cast<std::ptrdiff_t>(kBacklogLimit),
                                   buffer().end());
  discardLogs(excess);
}

void TWVreloServerOutput::networkDidChanged(const Notification& notification) {
  const Json& object = notification.object;
  // Notifications without a string "netWorkStatus" are ignored.
  if (!object.is_object() || !object.contains("netWorkStatus") || !object["netWorkStatus"].is_string()) {
    return;
  }
  const std::string status = object["netWorkStatus"];
  if (status == "netWorkOnline") {
    start();
  } else if (status == "netWorkOffline") {
    // Going offline clears the buffer directly rather than through discardLogs.
    mutableBuffer().clear();
  }
}

}  // namespace tw
