/*
 * Sends buffered log chunks as OTLP/JSON in HTTP POST requests, either to the app server's default
 * logs URL with its API key or to a checked collector endpoint with the "OtlpHeaders" headers and
 * no key. The constructor settles the endpoint, key use, payload format and headers once, and
 * configure must run before any write, since only it creates the session. Each write turns a chunk
 * into a payload, encodes it into a Body, and snapshots a Sender. The static writeLogs and
 * postLogs then work from those two objects alone, fetching a key when one is used and mapping
 * each answer through resultForAnswer. A cached key rejected with 401/403 is invalidated and the
 * write tried again within attemptLimit.
 */
#include "logging/TWVreloOtlpOutput.h"

#include <algorithm>
#include <cctype>

#include "device/TWApplicationInfoProtocol.h"
#include "device/TWDeviceInfo.h"
#include "logging/TWApiKeyManager.h"
#include "logging/TWVreloFilter.h"
#include "platform/ControlCharacters.h"
#include "platform/DeviceLog.h"
#include "platform/Gzip.h"
#include "platform/net/RetryAfter.h"
#include "platform/net/URLParser.h"
#include "platform/net/URLSession.h"

namespace tw {

namespace {

// The category of every device log line written here.
constexpr const char* kCategory = "TWVreloOtlpOutput";

// For a domain "D", code -1 and description "x" this gives "D -1: x".
std::string describe(const URLError& error) {
  return error.domain + " " + std::to_string(error.code) + ": " + error.description;
}

std::string lowerCase(std::string text) {
  // Each char goes through unsigned char first, so bytes above 127 never reach std::tolower as
  // negative values.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Only spaces and tabs count as blanks: "  a b\t" becomes "a b", and an all-blank text becomes
// empty.
std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  return first == std::string::npos ? std::string()
                                    : text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

URLError statusError(int status) {
  // Code -1 marks a failure from an HTTP status rather than from the transport; the status itself
  // goes in the last field.
  return URLError{TWVreloOtlpOutput::kErrorDomain, -1,
                  "Request failed with error code " + std::to_string(status), status};
}

// A literal IPv4 address in 127.0.0.0/8, as the URL parser writes one ("127.1" comes out as
// "127.0.0.1"): four decimal numbers up to 255, the first 127. A name such as "127.example.com"
// is not one, whatever it resolves to.
bool isLoopbackIPv4(const std::string& host) {
  int parts = 0;
  size_t at = 0;
  // Looping while at <= size gives a trailing dot an empty last part, so "127.0.0.1." fails
  // instead of passing.
  while (at <= host.size()) {
    const size_t end = std::min(host.find('.', at), host.size());
    const std::string part = host.substr(at, end - at);
    // The empty, length and digit checks run before std::stoi, so it only ever sees one to three
    // digits and cannot throw.
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(part) > 255 || (parts == 0 && part != "127")) {
      return false;
    }
    ++parts;
    at = end + 1;
  }
  return parts == 4;
}

// This machine for certain: the loopback addresses, and "localhost", which curl answers itself.
bool isLoopbackHost(const std::string& host) {
  // "[::1]" is matched literally, with its brackets; any other IPv6 form fails.
  return host == "localhost" || host == "[::1]" || isLoopbackIPv4(host);
}

// A receiver may take part of a request and say so; the rest is not sent again (it would be
// refused again), but the loss goes to the device log.
void reportPartialSuccess(const std::string& body) {
  // With exceptions off, a body that is not JSON parses to a discarded value that is not an
  // object, and the function returns quietly.
  const Json answer = Json::parse(body, nullptr, false);
  if (!answer.is_object() || !answer.contains("partialSuccess") || !answer["partialSuccess"].is_object()) {
    return;
  }
  const Json& partial = answer["partialSuccess"];
  // The count may come as a JSON string or a number; a missing field defaults to 0, and both
  // string "0" and number 0 end as "0" and log nothing.
  const Json rejected = partial.value("rejectedLogRecords", Json(0));
  const std::string count = rejected.is_string() ? rejected.get<std::string>() : rejected.dump();
  if (count != "0") {
    deviceLog(kCategory, "The log endpoint refused " + count +
                             " logs of a request: " + partial.value("errorMessage", std::string()));
  }
}

// The chunk settings are the output's own; the store bounds are the configuration's.
VRLBufferedOutputOptions bufferedOptions(const VRLStoreLimits& storeLimits) {
  VRLBufferedOutputOptions options;
  // A flush every 15 seconds, 100 logs a chunk, and 2 retries, whatever the options say.
  options.flushInterval = 15;
  options.logLimit = 100;
  options.maxRetryCount = 2;
  options.storeLimits = storeLimits;
  return options;
}

}  // namespace

// What a write needs, detached from the output: writes continue on the key manager's queue and
// the HTTP client's thread, and may outlive the output. The session is held weakly so that it
// is only ever released by the output, on the main thread.
struct TWVreloOtlpOutput::Sender {
  // When the output is gone, lock() yields null and postLogs fails the write rather than sending.
  std::weak_ptr<URLSession> session;
  std::shared_ptr<TWApiKeyManager> manager;
  std::string url;
  ApiKeyUse keyUse;
  HTTPHeaders headers;
};

// The serialized request body; gzipped tells postLogs to add "Content-Encoding: gzip".
struct TWVreloOtlpOutput::Body {
  std::string bytes;
  bool gzipped = false;
};

TWVreloOtlpOutput::TWVreloOtlpOutput(VRLLogger& logger, std::string tagPattern,
                                     TWVreloOtlpOutputOptions options)
    : VRLBufferedOutput(logger, std::move(tagPattern), bufferedOptions(options.storeLimits)),
      applicationUrl_(std::move(options.applicationUrl)),
      hostname_(std::move(options.hostname)),
      applicationKey_(std::move(options.applicationKey)),
      environmentKey_(std::move(options.environmentKey)),
      tenantKey_(std::move(options.tenantKey)),
      userAgent_(std::move(options.userAgent)),
      compress_(lowerCase(options.compression) == "gzip"),
      applicationInfo_(std::move(options.applicationInfo)),
      deviceInfo_(std::move(options.deviceInfo)),
      apiKeyManager_(std::move(options.apiKeyManager)),
      sessionConfiguration_(std::move(options.sessionConfiguration)) {
  const std::string& format = options.payloadFormat;
  // An empty or unknown name gives Legacy, but only an unknown non-empty name is logged.
  payloadFormat_ = TWOtlpPayload::formatNamed(format).value_or(TWOtlpPayloadFormat::Legacy);
  if (!format.empty() && !TWOtlpPayload::formatNamed(format)) {
    deviceLog(kCategory, "Unknown OTLP payload format \"" + format + "\": using \"legacy\"");
  }
  // Only a checked endpoint switches key use to Never; a refused one leaves endpointUrl_ unset, so
  // buildUrl in the message already names the default URL.
  if (const std::string& endpoint = options.endpointUrl; !endpoint.empty()) {
    if (auto url = checkedEndpointUrl(endpoint)) {
      endpointUrl_ = std::move(url);
      apiKeyUse_ = ApiKeyUse::Never;
    } else {
      deviceLog(kCategory, "The OTLP endpoint \"" + endpoint +
                               "\" is not an https URL (or http to this machine): using " + buildUrl());
    }
  }
  // The collector's credential goes to the collector alone: never to the app's server, and never
  // into the log (only the header names are named).
  if (!options.headers.empty()) {
    // The headers are kept only when they parse and a collector endpoint was accepted above, so
    // the default endpoint never gets them.
    Result<HTTPHeaders> headers = collectorHeaders(options.headers);
    if (!headers.isOk()) {
      deviceLog(kCategory, "OtlpHeaders is not used: " + headers.status().message());
    } else if (!endpointUrl_) {
      deviceLog(kCategory, "OtlpHeaders is not used: it goes only to an OtlpEndpointURL, and none is in use");
    } else {
      headers_ = std::move(headers).value();
    }
  }
}

TWVreloOtlpOutput::~TWVreloOtlpOutput() {
  // Senders hold the session weakly, so once this output releases it their later requests fail as
  // "the output is gone".
  if (urlSession_) {
    urlSession_->invalidateAndCancel();
  }
}

void TWVreloOtlpOutput::configure() {
  VRLBufferedOutput::configure();
  URLSessionConfiguration configuration = configurationFrom(sessionConfiguration_);
  // One connection per host, which keeps requests to the endpoint from running in parallel over
  // several connections.
  configuration.maxConnectionsPerHost = 1;
  // Until this runs urlSession_ is null, and every write fails because the Sender's weak session
  // cannot be locked.
  urlSession_ = URLSession::create(std::move(configuration));
}

std::optional<std::string> TWVreloOtlpOutput::checkedEndpointUrl(const std::string& text) {
  const auto url = URLParser::parse(text);
  // Text the parser refuses, or a URL with no host, is never accepted.
  if (!url || url->host.empty()) {
    return std::nullopt;
  }
  if (url->scheme == "https" || (url->scheme == "http" && isLoopbackHost(url->host))) {
    // The text is returned as given, not in the parser's normalized form.
    return text;
  }
  return std::nullopt;
}

Result<HTTPHeaders> TWVreloOtlpOutput::collectorHeaders(const std::string& text) {
  HTTPHeaders headers;
  size_t at = 0;
  // The same <= loop as isLoopbackIPv4; empty items from ",," or a trailing comma are skipped.
  while (at <= text.size()) {
    const size_t end = std::min(text.find(',', at), text.size());
    const std::string item = trimmed(text.substr(at, end - at));
    // Advancing before the continue keeps a skipped empty item from looping forever.
    at = end + 1;
    if (item.empty()) continue;
    const size_t equals = item.find('=');
    if (equals == std::string::npos) {
      return Status::invalidArgument("an item has no \"=\" (the form is name=value,name=value)");
    }
    const std::string name = trimmed(item.substr(0, equals));
    // Trimming happens before decoding, so "Authorization=Basic%20abc" keeps its inner space as
    // "Basic abc".
    const std::string value = URLParser::percentDecode(trimmed(item.substr(equals + 1)));
    if (!isHeaderName(name)) return Status::invalidArgument("an item has no header name before its \"=\"");
    // The check runs after decoding, so an encoded control character such as "%0A" is refused too.
    if (!isHeaderValue(value) || hasControlCharacter(value)) {
      return Status::invalidArgument("the value of " + name + " holds a control character");
    }
    // Compared without regard to case, so "Content-Type" and "content-type" are refused alike.
    for (const char* own :
         {"content-type", "content-encoding", "content-length", "host", "transfer-encoding"}) {
      if (lowerCase(name) == own)
        return Status::invalidArgument(name + " is a header the output sets itself");
    }
    // When a name comes twice, the later value replaces the earlier one.
    headers[name] = value;
  }
  return headers;
}

std::string TWVreloOtlpOutput::buildUrl() const {
  return endpointUrl_.value_or("https://" + hostname_ + "/" + applicationUrl_ + "/v1/logs");
}

VRLLogStore::DroppedRecordMaker TWVreloOtlpOutput::droppedLogsRecordMaker() const {
  // The flag is true here and false in the server output.
  return [](uint64_t count) { return TWVreloFilter::droppedLogsRecord(count, true); };
}

Json TWVreloOtlpOutput::otlpPayloadFromChunk(const VRLBufferedOutputChunk& chunk) const {
  // Absent optional strings become empty strings in the resource.
  const auto text = [](const std::optional<std::string>& value) { return value.value_or(""); };
  Json resource = {
      {"service.name", applicationUrl_},     {"http.user_agent", userAgent_},
      {"tidewell.otel.access.type", 3},      {"tidewell.app.key", applicationKey_},
      {"tidewell.env.key", environmentKey_}, {"tidewell.tenant.key", tenantKey_},
  };
  if (applicationInfo_) {
    // A version "1.2" with number "45" becomes "1.2 (45)".
    resource["service.version"] =
        text(applicationInfo_->getAppVersion()) + " (" + text(applicationInfo_->getAppVersionNumber()) + ")";
  }
  if (deviceInfo_) {
    resource["device.id"] = deviceInfo_->getDeviceUUID();
    resource["device.model.identifier"] = text(deviceInfo_->getDeviceModel());
    resource["os.name"] = TWDeviceInfo::getDevicePlatform();
    resource["os.version"] = text(deviceInfo_->getDeviceSystemVersion());
  }
  return TWOtlpPayload::build(payloadFormat_, resource, chunk.logs());
}

VRLWriteResult TWVreloOtlpOutput::resultForAnswer(const HTTPURLResponse& response,
                                                  std::chrono::system_clock::time_point now) {
  const int status = response.statusCode;
  // Any 2xx counts as sent; partial success is read later by postLogs.
  if (status >= 200 && status < 300) {
    return VRLWriteResult::sent();
  }
  const std::string line = "Failed to send logs: " + describe(statusError(status));
  // 404 is tested before the 4xx range, so it becomes endpointMissing instead of rejected.
  if (status == 404) {
    return VRLWriteResult::endpointMissing(line);
  }
  // A 401, 403 or 429 skips this branch and ends in failed below; postLogs deals with 401 and 403
  // before calling here.
  if (status >= 400 && status < 500 && status != 401 && status != 403 && status != 429) {
    return VRLWriteResult::rejected(line);
  }
  // 429, 5xx (502, 503 and 504 by the protocol; the others too, so that nothing is lost to a
  // server's passing fault) and anything unexpected: try again later.
  std::optional<double> retryAfter;
  if (const auto it = response.headers.find("Retry-After"); it != response.headers.end()) {
    // now is passed so the header can be read either as seconds or as an HTTP date.
    retryAfter = retryAfterSeconds(it->second, now);
  }
  return VRLWriteResult::failed(line, retryAfter);
}

std::shared_ptr<const TWVreloOtlpOutput::Sender> TWVreloOtlpOutput::sender() {
  // Fields are copied at call time, so in-flight writes keep the URL, key use and headers they
  // started with.
  return std::make_shared<const Sender>(
      Sender{urlSession_, apiKeyManager_, buildUrl(), apiKeyUse_, headers_});
}

std::shared_ptr<const TWVreloOtlpOutput::Body> TWVreloOtlpOutput::encode(const Json& payload) const {
  auto body = std::make_shared<Body>();
  // Compact output with non-ASCII left unescaped; invalid UTF-8 is replaced rather than thrown on.
  body->bytes = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Only bodies strictly over kCompressionThreshold bytes are compressed; exactly 1024 bytes goes
  // plain.
  if (compress_ && body->bytes.size() > kCompressionThreshold) {
    body->bytes = gzipCompress(body->bytes);
    body->gzipped = true;
  }
  return body;
}

void TWVreloOtlpOutput::writeChunk(const VRLBufferedOutputChunk& chunk, WriteCompletion completion) {
  // A limit of 2 allows one extra try with a newly fetched key after a cached key is refused.
  writeLogs(otlpPayloadFromChunk(chunk), 2, std::move(completion));
}

void TWVreloOtlpOutput::writeLogs(const Json& payload, int attemptLimit, WriteCompletion completion) {
  writeLogs(sender(), encode(payload), attemptLimit, std::move(completion));
}

void TWVreloOtlpOutput::postLogs(const Json& payload, const std::optional<std::string>& apiKey, Task success,
                                 PostFailure failure) {
  postLogs(sender(), encode(payload), apiKey, std::move(success), std::move(failure));
}

void TWVreloOtlpOutput::writeLogs(std::shared_ptr<const Sender> sender, std::shared_ptr<const Body> body,
                                  int attemptLimit, WriteCompletion completion) {
  // No key is fetched or sent, and an auth failure is reported as failed with a hint about
  // OtlpHeaders.
  if (sender->keyUse == ApiKeyUse::Never) {
    // Another endpoint than the app's server: the server's key is not for it.
    postLogs(
        sender, body, std::nullopt, [completion] { completion(VRLWriteResult::sent()); },
        [completion](bool authFailed, const VRLWriteResult& result) {
          completion(authFailed ? VRLWriteResult::failed(result.description +
                                                         " (the endpoint asks for a credential: OtlpHeaders)")
                                : result);
        });
    return;
  }
  // Without a manager no key can be fetched, so the write fails at once.
  if (!sender->manager) {
    completion(VRLWriteResult::failed("Failed to get an API key: no API-key manager is configured"));
    return;
  }
  sender->manager->getApiKeyWithSuccessHandler(
      [sender, body, attemptLimit, completion](const std::string& key, bool fresh) {
        postLogs(
            sender, body, key, [completion] { completion(VRLWriteResult::sent()); },
            [sender, body, attemptLimit, completion, fresh](bool authFailed, const VRLWriteResult& result) {
              if (!authFailed) {
                completion(result);
                return;
              }
              // The key is invalidated before the retry so that the next fetch cannot return the
              // same refused key.
              sender->manager->invalidateApiKeyWithCompletionHandler(
                  [sender, body, attemptLimit, completion, fresh, result] {
                    // With attemptLimit 2, a refused cached key leads to one retry with limit 1;
                    // if that fails too, it ends here as failed.
                    if (!fresh && attemptLimit > 1) {
                      writeLogs(sender, body, attemptLimit - 1, completion);
                    } else {
                      completion(VRLWriteResult::failed(result.description));
                    }
                  });
            });
      },
      [completion](const URLError& error) {
        // Only a key-fetch error carrying HTTP status 404 becomes endpointMissing; every other
        // error becomes failed.
        const std::string line = "Failed to get an API key: " + describe(error);
        // A host without the client-settings endpoint answers 404 like one without logs.
        completion(error.httpStatus == 404 ? VRLWriteResult::endpointMissing(line)
                                           : VRLWriteResult::failed(line));
      });
}

void TWVreloOtlpOutput::postLogs(const std::shared_ptr<const Sender>& sender,
                                 const std::shared_ptr<const Body>& body,
                                 const std::optional<std::string>& apiKey, Task success,
                                 PostFailure failure) {
  // The lock is taken per request; it fails if configure never ran or the output has been
  // destroyed.
  std::shared_ptr<URLSession> session = sender->session.lock();
  if (!session) {
    failure(false, VRLWriteResult::failed("Failed to send logs: the output is gone"));
    return;
  }
  URLRequest request;
  request.method = "POST";
  request.url = sender->url;
  request.headers = sender->headers;
  // These are set after the collector headers are copied, and collectorHeaders refuses these names
  // anyway.
  request.headers["Content-Type"] = "application/json";
  if (body->gzipped) {
    request.headers["Content-Encoding"] = "gzip";
  }
  if (apiKey) {
    request.headers["api-key"] = *apiKey;
  }
  request.body = body->bytes;
  session
      ->dataTask(
          std::move(request),
          [success = std::move(success), failure = std::move(failure)](
              std::string answer, std::optional<HTTPURLResponse> response, std::optional<URLError> error) {
            // A transport error or a missing response is never treated as an auth failure, so it
            // causes no key renewal.
            if (error || !response) {
              failure(false, VRLWriteResult::failed("Failed to send logs: " +
                                                    (error ? describe(*error) : std::string("no response"))));
              return;
            }
            const int status = response->statusCode;
            // 401 and 403 set authFailed so that writeLogs can drop the key and retry.
            if (status == 401 || status == 403) {
              failure(true, VRLWriteResult::failed("Failed to send logs: " + describe(statusError(status))));
              return;
            }
            VRLWriteResult result = resultForAnswer(*response, std::chrono::system_clock::now());
            if (result.ok()) {
              // A partial success is logged only after a 2xx, and the write still counts as sent.
              reportPartialSuccess(answer);
              success();
              return;
            }
            failure(false, result);
          })
      ->resume();
}

}  // namespace tw
