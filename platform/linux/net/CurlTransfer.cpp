#include "platform/linux/net/CurlTransfer.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <variant>

#include "platform/linux/net/CurlErrors.h"
#include "platform/linux/net/CurlTrustStore.h"
#include "platform/net/NetworkSettings.h"

namespace tw {
namespace {

// Asks curl for a 65536-byte receive buffer instead of its default.
constexpr long kReceiveBufferSize = 64 * 1024;

// Strips whitespace at both ends, including the CRLF curl leaves on each header line.
std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

struct ParsedURL {
  std::string scheme;
  std::string hostKey;  // scheme://host:port
};

// The scheme and host of url, or the error a load of it fails with.
std::variant<ParsedURL, URLError> parseURL(const std::string& url) {
  // The parsed handle is freed by curl_url_cleanup on every return path.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parts(curl_url(), &curl_url_cleanup);
  CURLUcode code = curl_url_set(parts.get(), CURLUPART_URL, url.c_str(), 0);
  // Schemes curl rejects outright are unsupported; any other parse failure is a bad URL.
  if (code == CURLUE_UNSUPPORTED_SCHEME || code == CURLUE_BAD_SCHEME)
    return URLError::make(URLError::UnsupportedURL, "unsupported URL: " + url);
  if (code != CURLUE_OK) return URLError::make(URLError::BadURL, "bad URL: " + url);
  // A missing part comes back empty; curl's allocation is copied out and released with curl_free.
  auto get = [&](CURLUPart part, unsigned flags) -> std::string {
    char* value = nullptr;
    if (curl_url_get(parts.get(), part, &value, flags) != CURLUE_OK || !value) return {};
    std::string text(value);
    curl_free(value);
    return text;
  };
  ParsedURL parsed;
  parsed.scheme = get(CURLUPART_SCHEME, 0);
  std::transform(parsed.scheme.begin(), parsed.scheme.end(), parsed.scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  // Only http and https pass, even where curl parses other schemes.
  if (parsed.scheme != "http" && parsed.scheme != "https")
    return URLError::make(URLError::UnsupportedURL, "unsupported URL: " + url);
  std::string host = get(CURLUPART_HOST, 0);
  if (host.empty()) return URLError::make(URLError::BadURL, "bad URL: " + url);
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  parsed.hostKey = parsed.scheme + "://" + host + ":" + get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return parsed;
}

// What a request may still carry once a redirect has taken it to another origin: fields that
// describe the request itself, none that speak for the caller to the origin it was made for.
bool describesTheRequestOnly(const std::string& name) {
  // Case-insensitive match against a fixed list of four; anything else, Authorization and Cookie
  // included, is dropped once a hop has left the origin.
  for (const char* kept : {"User-Agent", "Accept", "Accept-Language", "Content-Type"}) {
    if (strcasecmp(name.c_str(), kept) == 0) return true;
  }
  return false;
}

void appendHeader(curl_slist*& list, const std::string& name, const std::string& value) {
  // "Name;" is curl's way to send a header with an empty value.
  std::string line = value.empty() ? name + ";" : name + ": " + value;
  // curl_slist_append copies the line, so the local string may go out of scope.
  list = curl_slist_append(list, line.c_str());
}

}  // namespace

CurlTransfer::CurlTransfer(std::shared_ptr<CurlURLSessionTask> task, URLRequest request, Hop hop,
                           TimePoint resourceDeadline, Clock& clock, bool freshConnection)
    : task_(std::move(task)),
      request_(std::move(request)),
      hop_(hop),
      resourceDeadline_(resourceDeadline),
      clock_(clock),
      freshConnection_(freshConnection),
      lastActivity_(clock.now()) {}

CurlTransfer::~CurlTransfer() {
  if (easy_) curl_easy_cleanup(easy_);
  // curl_slist_free_all accepts null, so lists never built need no check.
  curl_slist_free_all(headerList_);
  curl_slist_free_all(resolveList_);
}

std::optional<URLError> CurlTransfer::checkURL() {
  auto parsed = parseURL(request_.url);
  if (auto* error = std::get_if<URLError>(&parsed)) return *error;
  // followRedirect compares the redirect target against this key.
  hostKey_ = std::get<ParsedURL>(parsed).hostKey;
  return std::nullopt;
}

std::optional<URLError> CurlTransfer::prepare(const URLSessionConfiguration& configuration,
                                              CookieStore* cookies, CURLSH* share) {
  easy_ = curl_easy_init();
  if (!easy_) return URLError::make(URLError::Unknown, "cannot create a transfer");
  curl_easy_setopt(easy_, CURLOPT_URL, request_.url.c_str());
  // Lets code holding only the easy handle find this transfer, so the object must outlive the
  // handle's time in curl.
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
  curl_easy_setopt(easy_, CURLOPT_SHARE, share);
  // Keeps curl from using signals, which multi-threaded programs need.
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // Without this, followRedirect's origin and method rules would be bypassed.
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);  // the session follows, hop by hop
  // curl writes its message here; finish passes it to urlErrorForCurlCode.
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorBuffer_);
  curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::onBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::onProgress);
  curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
  // Turns on onProgress, which keeps the idle clock fresh during uploads when no header or body
  // arrives.
  curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
  if (freshConnection_) curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);

  const std::string& method = request_.method;
  if (method == "GET") {
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    // NOBODY makes curl send HEAD and expect no body back.
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else {
    // A body goes out for POST or any other method that carries one; CURLOPT_POSTFIELDS does not
    // copy, so request_.body must stay unchanged until the transfer ends.
    if (method == "POST" || !request_.body.empty()) {
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request_.body.data());
    }
    // CUSTOMREQUEST swaps the method word but keeps POST-style body sending, e.g. a PUT with a
    // body.
    if (method != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  // The request's own headers, then the configuration's where the request has none of that name.
  for (const auto& [name, value] : request_.headers) appendHeader(headerList_, name, value);
  for (const auto& [name, value] : configuration.additionalHeaders) {
    // After a hop has left the origin, only the configuration's fields that describe the request
    // are added.
    if (hop_.leftOrigin && !describesTheRequestOnly(name)) continue;
    if (!request_.headers.contains(name)) appendHeader(headerList_, name, value);
  }
  // The store's Cookie header is added only when the caller set none, and is looked up for this
  // hop's URL, so a redirect target gets its own cookies.
  if (cookies && !request_.headers.contains("Cookie")) {
    HTTPHeaders fields = cookies->requestHeaderFieldsForURL(request_.url);
    if (auto cookie = fields.find("Cookie"); cookie != fields.end())
      appendHeader(headerList_, "Cookie", cookie->second);
  }
  // "Expect:" with no value suppresses curl's Expect: 100-continue, so a body goes out without
  // waiting for an interim reply.
  if (!request_.headers.contains("Expect")) headerList_ = curl_slist_append(headerList_, "Expect:");
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);
  // An empty value makes curl offer every encoding it supports and decode the body; a caller's own
  // Accept-Encoding leaves the body as the server sent it.
  if (!request_.headers.contains("Accept-Encoding")) curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");

  for (const auto& entry : NetworkSettings::resolveEntries())
    resolveList_ = curl_slist_append(resolveList_, entry.c_str());
  // Each entry goes to CURLOPT_RESOLVE as it is; the option is set only when there is at least
  // one.
  if (resolveList_) curl_easy_setopt(easy_, CURLOPT_RESOLVE, resolveList_);
  if (auto caFile = NetworkSettings::extraCAFile()) {
    // Trust is widened by the extra CA, never replaced: the store holds the system's CAs too.
    if ((trustStore_ = CurlTrustStore::forExtraCAFile(*caFile))) CurlTrustStore::install(easy_, trustStore_);
  }
  return std::nullopt;
}

void CurlTransfer::touch() { lastActivity_ = clock_.now(); }

TimePoint CurlTransfer::deadline(Duration requestTimeout) const {
  // Time spent waiting for the reader is not idleness, so only the whole-load limit applies.
  // Otherwise, e.g. last activity at 10 s, a 30 s timeout and a 100 s resource deadline give 40 s.
  if (receivingPaused_) return resourceDeadline_;
  return std::min(lastActivity_ + requestTimeout, resourceDeadline_);
}

URLError CurlTransfer::timeOutError(TimePoint now, Duration requestTimeout) const {
  // Past the resource deadline the whole load is blamed; otherwise the idle limit ran out.
  if (now >= resourceDeadline_) {
    return URLError::make(URLError::TimedOut, "The request timed out: the whole load took too long.");
  }
  // Adding 1000 keeps leading zeros in the fraction: 1050 ms gives "050", trimmed to "05", so
  // "1.05 seconds"; 30000 ms gives "30 seconds" and 1000 ms "1 second".
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(requestTimeout).count();
  std::string seconds = std::to_string(millis / 1000);
  if (millis % 1000 != 0) {
    std::string fraction = std::to_string(1000 + millis % 1000).substr(1);
    // The remainder is nonzero, so a nonzero digit always exists and find_last_not_of cannot miss.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    seconds += "." + fraction;
  }
  return URLError::make(URLError::TimedOut, "The request timed out: nothing was received for " + seconds +
                                                (seconds == "1" ? " second." : " seconds."));
}

void CurlTransfer::resumeReceiving() {
  if (!receivingPaused_) return;
  receivingPaused_ = false;
  // Touching first keeps the paused time from counting as idle once the idle limit applies again.
  touch();
  // curl may hand over what it held back from inside this call: onBody can pause again.
  curl_easy_pause(easy_, CURLPAUSE_CONT);
}

bool CurlTransfer::isRedirectResponse() const {
  int status = response_.statusCode;
  // 300, 304 or a 3xx without Location are treated as final responses.
  return (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
         response_.headers.contains("Location");
}

// Called for each header line of every head, interim and redirect heads included; returning
// anything but length makes curl abort the transfer.
size_t CurlTransfer::onHeader(char* data, size_t size, size_t count, void* self) {
  auto& transfer = *static_cast<CurlTransfer*>(self);
  size_t length = size * count;
  transfer.touch();
  std::string_view line = trim(std::string_view(data, length));
  if (line.empty()) {
    // A blank line ends a head.
    return transfer.onHeadComplete() ? length : 0;
  }
  if (line.starts_with("HTTP/")) {
    // A new response head (after 1xx): only the last one counts.
    transfer.response_.headers.clear();
    size_t blank = line.find(' ');
    // The status is the three characters after the first space: "HTTP/1.1 204 No Content" gives
    // 204, "HTTP/2 200" gives 200; unparsable text gives 0.
    transfer.response_.statusCode =
        blank == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(blank + 1, 3)).c_str());
    return length;
  }
  size_t colon = line.find(':');
  if (line.empty() || colon == std::string_view::npos) return length;
  std::string name(trim(line.substr(0, colon)));
  std::string value(trim(line.substr(colon + 1)));
  auto [it, inserted] = transfer.response_.headers.try_emplace(name, value);
  // Repeats are joined with ", ", but Set-Cookie with a newline, since cookie values may hold
  // commas.
  if (!inserted) it->second += (strcasecmp(name.c_str(), "Set-Cookie") == 0 ? "\n" : ", ") + value;
  return length;
}

size_t CurlTransfer::onBody(char* data, size_t size, size_t count, void* self) {
  auto& transfer = *static_cast<CurlTransfer*>(self);
  size_t length = size * count;
  transfer.touch();
  if (transfer.isRedirectResponse()) return length;  // the next hop's body is the one that counts
  if (transfer.task_->shouldPauseReceiving()) {
    // The reader is behind: curl keeps this piece and hands it over again once resumed.
    transfer.receivingPaused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // A refusal returns 0, which curl ends with a write error; finish then reports refusal_ in its
  // place.
  if (auto refusal = transfer.task_->appendBody(std::string_view(data, length))) {
    transfer.refusal_ = std::move(refusal);
    return 0;  // stops the transfer with a write error
  }
  return length;
}

HTTPURLResponse CurlTransfer::responseHead() const {
  HTTPURLResponse head = response_;
  char* effective = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective);
  // curl does not follow redirects here, so the effective URL is this hop's URL as curl used it;
  // the request URL covers a null answer.
  head.url = effective ? effective : request_.url;
  curl_off_t length = -1;
  curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // curl reports -1 when the length is unknown.
  head.expectedContentLength = length;
  return head;
}

bool CurlTransfer::onHeadComplete() {
  // An interim (1xx) head or a redirect's is not the answer.
  if (response_.statusCode < 200 || isRedirectResponse()) return true;
  // The task sees one head per hop, the first final one; a refusal aborts through onHeader
  // returning 0.
  if (auto refusal = task_->receiveResponse(responseHead())) {
    refusal_ = std::move(refusal);
    return false;
  }
  return true;
}

int CurlTransfer::onProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto& transfer = *static_cast<CurlTransfer*>(self);
  // curl calls this even when nothing moves; only changed counts are activity, so a stalled
  // transfer still times out.
  if (dlnow != transfer.lastDownloaded_ || ulnow != transfer.lastUploaded_) {
    transfer.lastDownloaded_ = dlnow;
    transfer.lastUploaded_ = ulnow;
    transfer.touch();
  }
  return 0;
}

void CurlTransfer::followRedirect(const std::string& location, Outcome& outcome) const {
  URLRequest next = request_;
  next.url = location;
  int status = response_.statusCode;
  // 303 turns any method but HEAD into GET; 301 and 302 turn only POST into GET, so a PUT
  // redirected by 302 keeps its method and body; 307 and 308 change nothing.
  bool becomesGet = (status == 303 && request_.method != "HEAD") ||
                    ((status == 301 || status == 302) && request_.method == "POST");
  if (becomesGet) {
    next.method = "GET";
    next.body.clear();
    next.headers.erase("Content-Type");
    next.headers.erase("Content-Length");
  }
  // leftOrigin is carried forward, so once set it stays set for every later hop.
  Hop nextHop{hop_.redirectCount + 1, hop_.leftOrigin};
  auto target = parseURL(location);
  // A location that does not parse, or keeps the same host key, keeps the headers as they are.
  if (auto* parsed = std::get_if<ParsedURL>(&target); parsed && parsed->hostKey != hostKey_) {
    // Leaving https for http is refused even when redirects to other origins are allowed.
    if (hostKey_.starts_with("https:") && parsed->scheme == "http") {
      outcome.error =
          URLError::make(URLError::RedirectRefused, "The redirect from " + request_.url + " to " + location +
                                                        " leaves https for plain http");
      return;
    }
    if (request_.redirects == URLRequest::Redirects::SameOrigin) {
      outcome.error =
          URLError::make(URLError::RedirectRefused, "The redirect from " + request_.url + " to " + location +
                                                        " leaves the request's origin");
      return;
    }
    // Whatever the caller set for one origin (credentials, keys, identifiers) is not handed to
    // another, nor to a third one after it; cookies for the new host come from the store.
    std::erase_if(next.headers, [](const auto& field) { return !describesTheRequestOnly(field.first); });
    nextHop.leftOrigin = true;
  }
  outcome.redirect = std::move(next);
  outcome.redirectHop = nextHop;
}

bool CurlTransfer::shouldRetryOnFreshConnection(CURLcode code) const {
  // Only on the first attempt, and only for the two garbled-reply codes.
  if (freshConnection_ || (code != CURLE_WEIRD_SERVER_REPLY && code != CURLE_UNSUPPORTED_PROTOCOL))
    return false;
  // Only GET and HEAD are repeated.
  if (request_.method != "GET" && request_.method != "HEAD") return false;
  long newConnections = 0;
  curl_easy_getinfo(easy_, CURLINFO_NUM_CONNECTS, &newConnections);
  // Zero new connections means the hop ran on a reused connection.
  return newConnections == 0;
}

CurlTransfer::Outcome CurlTransfer::finish(CURLcode code, CookieStore* cookies) {
  Outcome outcome;
  if (code != CURLE_OK) {
    // A refusal wins, since the curl code is then only the write error it caused.
    outcome.error = refusal_ ? *refusal_ : urlErrorForCurlCode(code, errorBuffer_);
    return outcome;
  }
  HTTPURLResponse head = responseHead();
  // The URL curl used scopes the cookies stored below.
  response_.url = head.url;
  if (cookies) {
    if (auto setCookie = response_.headers.find("Set-Cookie"); setCookie != response_.headers.end())
      cookies->setCookiesFromResponseHeaders(response_.headers, response_.url);
  }
  if (isRedirectResponse()) {
    char* location = nullptr;
    // curl resolves Location against the current URL, so relative locations work; a null result
    // sends the 3xx back as the response.
    curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &location);
    if (location) {
      followRedirect(location, outcome);
      return outcome;
    }
  }
  outcome.response = std::move(head);
  return outcome;
}

}  // namespace tw
