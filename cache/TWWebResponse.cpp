/*
 * Turns a complete 200 answer into the answer to the request's byte range, reading only the sent
 * bytes of a file body and cutting an in-memory body down to them.
 */
#include "cache/TWWebResponse.h"

#include <utility>

#include "platform/net/ByteRange.h"

namespace tw {

void TWWebResponse::answerRange(const URLRequest& request) {
  if (response.statusCode != 200) return;
  const uint64_t size = file ? file->size() : (data ? data->size() : 0);
  const ByteRange range = ByteRange::answer(request.headers, size);
  response.statusCode = range.statusCode;
  range.addHeaders(response.headers, size);
  // Taking the file out leaves the body as data alone; a read shorter than the range replaces the
  // whole answer with a plain 404.
  if (auto body = std::exchange(file, nullptr)) {
    data = body->read(range.offset, static_cast<size_t>(range.length));
    if (!data || data->size() != range.length) {
      *this = make(response.url, 404, std::nullopt, std::nullopt);
      return;
    }
  } else if (data && range.length != size) {
    *data = data->substr(static_cast<size_t>(range.offset), static_cast<size_t>(range.length));
  }
  // Set from what is actually kept.
  response.expectedContentLength = static_cast<int64_t>(data ? data->size() : 0);
}

}  // namespace tw
