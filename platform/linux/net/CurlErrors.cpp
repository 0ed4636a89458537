/*
 * Turns a failed curl transfer's code into the URL-loading error the rest of the program reports,
 * grouping curl's codes by what the caller sees go wrong. Codes not listed keep the Unknown kind.
 */
#include "platform/linux/net/CurlErrors.h"

namespace tw {

URLError urlErrorForCurlCode(CURLcode code, const std::string& detail) {
  long mapped = URLError::Unknown;
  switch (code) {
    case CURLE_URL_MALFORMAT:
      mapped = URLError::BadURL;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      mapped = URLError::CannotFindHost;
      break;
    case CURLE_COULDNT_CONNECT:
      mapped = URLError::CannotConnectToHost;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      mapped = URLError::TimedOut;
      break;
    // Truncated bodies, failed sends or receives and HTTP/2 or HTTP/3 framing failures all read as
    // the connection dropping mid-load.
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      mapped = URLError::NetworkConnectionLost;
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      mapped = URLError::HTTPTooManyRedirects;
      break;
    // Schemes are checked before curl sees a URL, so this one means a reply that is no HTTP
    // at all ("HTTP/0.9").
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_RANGE_ERROR:
      mapped = URLError::BadServerResponse;
      break;
    case CURLE_BAD_CONTENT_ENCODING:
      mapped = URLError::CannotDecodeContentData;
      break;
    case CURLE_FILESIZE_EXCEEDED:
      mapped = URLError::DataLengthExceedsMaximum;
      break;
    case CURLE_WRITE_ERROR:
      mapped = URLError::CannotWriteToFile;
      break;
    case CURLE_ABORTED_BY_CALLBACK:
      mapped = URLError::Cancelled;
      break;
    // Only a failed peer check reports the certificate as untrusted; every other TLS setup,
    // certificate-file or shutdown failure below becomes SecureConnectionFailed.
    case CURLE_PEER_FAILED_VERIFICATION:
      mapped = URLError::ServerCertificateUntrusted;
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_USE_SSL_FAILED:
      mapped = URLError::SecureConnectionFailed;
      break;
    default:
      break;
  }
  // An empty detail falls back to curl_easy_strerror's fixed text for the code, so the description
  // still names the failure.
  std::string description = detail.empty() ? curl_easy_strerror(code) : detail;
  return URLError::make(mapped, description);
}

}  // namespace tw
