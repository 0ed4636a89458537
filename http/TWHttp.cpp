/*
 * Turns a page's HTTP command into a call on the requester, and the requester's outcome into one
 * plug-in payload. sendRequestWithRequestId first validates its arguments through
 * TWSendRequestCommandArgs. It then passes the requester a completion that turns cancellation into
 * silence, and timeouts and other errors into error payloads. Any response, whatever its status
 * code, becomes a single last chunk whose text comes from utf8Text. Abort and reset are forwarded
 * to the requester.
 */
#include "http/TWHttp.h"

#include "http/TWAbortRequestCommandArgs.h"
#include "http/TWHttpHeadersUtils.h"
#include "http/TWHttpResultUtil.h"
#include "http/TWHttpStatusText.h"
#include "http/TWSendRequestCommandArgs.h"

namespace tw {
namespace {

// The body as UTF-8 text for the page: a body that is not valid UTF-8 has each bad byte replaced by
// U+FFFD, as a page's own text decoding does, since the payload has no place for raw bytes.
std::string utf8Text(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  size_t i = 0;
  const auto byteAt = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
  while (i < bytes.size()) {
    const unsigned char lead = byteAt(i);
    size_t length = 0;
    // This is the default continuation range; the lead-byte cases below narrow it to reject
    // overlong forms, surrogates and code points above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // E0 followed by 80..9F would encode a code point below U+0800 in three bytes, which is an
      // overlong form.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      // F0 with 80..8F would be an overlong four-byte form, and F4 above 8F would go past
      // U+10FFFF.
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    // Length stays 0 for C0, C1, F5..FF and bare continuation bytes, and a sequence cut short by
    // the end of the input is also invalid. For example, a trailing E2 82 yields two U+FFFD: one
    // for E2, then one for 82, because each failed step consumes only one byte.
    bool valid = length > 0 && i + length <= bytes.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const unsigned char c = byteAt(i + k);
      valid = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
    }
    // Example: the bytes 41 C3 A9 pass the checks and are copied unchanged as "A" followed by one
    // two-byte character.
    if (valid) {
      text.append(bytes, i, length);
      i += length;
    } else {
      text += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return text;
}

}  // namespace

TWHttp::TWHttp(std::shared_ptr<TWHttpRequesterProtocol> requester, TWLoggerProtocol* logger)
    : requester_(std::move(requester)), logger_(logger) {}

void TWHttp::sendRequestWithRequestId(const std::optional<std::string>& requestId,
                                      const std::optional<std::string>& url,
                                      const std::optional<std::string>& method, const Json* headers,
                                      std::optional<double> timeout, const std::optional<std::string>& body,
                                      const std::optional<std::string>& baseUrl,
                                      PayloadHandler successHandler, PayloadHandler errorHandler) {
  // The argument order here differs from this method's own: timeout comes before headers.
  Result<TWSendRequestCommandArgs> checked =
      TWSendRequestCommandArgs::tryGetWithRequestId(requestId, url, method, timeout, headers, body, baseUrl);
  // Invalid arguments are answered through errorHandler at once, and the requester is never
  // called.
  if (!checked.isOk()) {
    errorHandler(TWHttpResultUtil::errorPayloadForRequestId(requestId, TWHttpResultUtil::InvalidArguments,
                                                            checked.status().message()));
    return;
  }
  const TWSendRequestCommandArgs& args = checked.value();
  // Copying the logger pointer means the completion never refers to this TWHttp object.
  TWLoggerProtocol* logger = logger_;
  requester_->sendRequest(
      args.requestId, args.url, args.method, args.headers.value_or(HTTPHeaders{}), args.timeout, args.body,
      [logger, successHandler = std::move(successHandler), errorHandler = std::move(errorHandler)](
          const std::optional<std::string>& id, const std::string&, std::optional<std::string> responseBody,
          std::optional<HTTPURLResponse> response, std::optional<URLError> error) {
        if (error) {
          // Returning without a call here is what makes an aborted or reset request send no reply
          // of its own.
          if (error->code == URLError::Cancelled) return;
          // Timeouts answer TimedOut and are not logged; any other error is logged when a logger
          // exists and answers RequestFailed.
          if (error->code == URLError::TimedOut) {
            errorHandler(TWHttpResultUtil::errorPayloadForRequestId(id, TWHttpResultUtil::TimedOut,
                                                                    error->description));
            return;
          }
          if (logger) {
            logger->logError("Failed to send request due to unexpected error: " + error->description,
                             kModule);
          }
          errorHandler(TWHttpResultUtil::errorPayloadForRequestId(id, TWHttpResultUtil::RequestFailed,
                                                                  error->description));
          return;
        }
        // A missing response falls back to a default HTTPURLResponse, whose headers, URL and
        // status then fill the metadata.
        const HTTPURLResponse head = response.value_or(HTTPURLResponse{});
        // Every outcome without an error, including 4xx and 5xx statuses, becomes a success
        // payload. It carries the whole body as one chunk with order 0 and last true; a missing
        // body gives empty chunkData.
        Json data = {
            {"metadata",
             {{"responseHeaders", TWHttpHeadersUtils::processResponseHeaders(head.headers)},
              {"responseUrl", head.url},
              {"status", head.statusCode},
              {"statusText", TWHttpStatusText::localizedStringForStatusCode(head.statusCode)}}},
            {"chunkData", responseBody ? utf8Text(*responseBody) : std::string()},
            {"order", 0},
            {"last", true},
        };
        successHandler(TWHttpResultUtil::successPayloadForRequestId(id, data));
      });
}

void TWHttp::abortRequestWithRequestId(const std::optional<std::string>& requestId,
                                       PayloadHandler successHandler, PayloadHandler errorHandler) {
  Result<TWAbortRequestCommandArgs> checked = TWAbortRequestCommandArgs::tryGetWithRequestId(requestId);
  if (!checked.isOk()) {
    errorHandler(TWHttpResultUtil::errorPayloadForRequestId(requestId, TWHttpResultUtil::InvalidArguments,
                                                            checked.status().message()));
    return;
  }
  // The success answer is sent from the requester's abort completion, with the caller's request id
  // and null data.
  requester_->abortRequest(checked->requestId, [requestId, successHandler = std::move(successHandler)] {
    successHandler(TWHttpResultUtil::successPayloadForRequestId(requestId, std::nullopt));
  });
}

void TWHttp::onReset() {
  // The empty completion means a reset sends no payload; the requests themselves end as Cancelled
  // and so answer nothing either.
  requester_->abortAllRequestsWithCompletionHandler([] {});
}

}  // namespace tw
