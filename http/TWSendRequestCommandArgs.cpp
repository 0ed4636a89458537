/*
 * Checks a page's send request and stops at the first failure with an InvalidArgument status. The
 * checks run in this order: requestId, url, method, timeout, then each header, and last the
 * resolved URL. On success the method becomes the requester's Get or Post value.
 */
#include "http/TWSendRequestCommandArgs.h"

#include <algorithm>
#include <cctype>

#include "http/TWHttpArgsText.h"
#include "http/TWHttpRequesterProtocol.h"
#include "platform/net/HTTPHeaders.h"
#include "platform/net/URLParser.h"

namespace tw {
namespace {

// A header value as text: texts as they are, numbers and booleans in their JSON form; others none.
std::optional<std::string> headerValueText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // A number or boolean takes its JSON text, so 5 becomes "5" and true becomes "true"; null,
  // arrays and objects give none and fail their header.
  if (value.is_number() || value.is_boolean()) return value.dump();
  return std::nullopt;
}

bool isLoadableURL(const std::string& url) {
  auto components = URLParser::parse(url);
  // A known scheme is not enough: the host must also be non-empty.
  return components && (components->scheme == "http" || components->scheme == "https") &&
         !components->host.empty();
}

}  // namespace

Result<TWSendRequestCommandArgs> TWSendRequestCommandArgs::tryGetWithRequestId(
    const std::optional<std::string>& requestId, const std::optional<std::string>& url,
    const std::optional<std::string>& method, std::optional<double> timeout, const Json* headers,
    const std::optional<std::string>& body, const std::optional<std::string>& baseUrl) {
  TWSendRequestCommandArgs args;
  args.requestId = requestId;
  const auto fail = [](std::string message) { return Status::invalidArgument(std::move(message)); };

  if (TWHttpArgsText::isBlank(requestId)) return fail(TWHttpArgsText::missingParameter("requestId"));
  if (TWHttpArgsText::isBlank(url)) return fail(TWHttpArgsText::missingParameter("url"));
  if (TWHttpArgsText::isBlank(method)) return fail(TWHttpArgsText::missingParameter("method"));
  // Case and surrounding spaces are ignored, so " Post " passes as post.
  std::string verb = TWHttpArgsText::trimmed(*method);
  std::transform(verb.begin(), verb.end(), verb.begin(), [](unsigned char c) { return std::tolower(c); });
  if (verb != "get" && verb != "post") return fail("HTTP method must be GET or POST");
  // A missing or negative timeout counts as missing; 0 passes, and the requester then sets no
  // time-out of its own.
  if (!timeout || *timeout < 0) return fail(TWHttpArgsText::missingParameter("timeout"));

  // Headers that are absent or not an object are skipped rather than refused, leaving args.headers
  // unset.
  if (headers && headers->is_object()) {
    HTTPHeaders fields;
    for (const auto& [name, value] : headers->items()) {
      // The first bad header fails the whole request, and no fields are kept.
      if (TWHttpArgsText::trimmed(name).empty() || !isHeaderName(name)) {
        return fail("Invalid value for header name");
      }
      std::optional<std::string> text = headerValueText(value);
      if (!text || !isHeaderValue(*text)) return fail("Invalid value for header " + name);
      fields.emplace(name, std::move(*text));
    }
    args.headers = std::move(fields);
  }

  const std::string trimmedURL = TWHttpArgsText::trimmed(*url);
  // With a base URL the trimmed URL is resolved against it; without one, it must parse on its own
  // and is kept as trimmed.
  std::optional<std::string> resolved = baseUrl ? URLParser::resolve(*baseUrl, trimmedURL)
                                        : URLParser::parse(trimmedURL) ? std::optional(trimmedURL)
                                                                       : std::nullopt;
  // Only the web's own schemes: a page must not reach files or other handlers through this.
  if (!resolved || !isLoadableURL(*resolved)) return fail("Resolved URL is invalid");

  args.url = std::move(*resolved);
  args.method = verb == "get" ? TWHttpRequesterProtocol::Get : TWHttpRequesterProtocol::Post;
  args.timeout = *timeout;
  // A body sent with GET is dropped.
  if (args.method == TWHttpRequesterProtocol::Post) args.body = body;
  return args;
}

}  // namespace tw
