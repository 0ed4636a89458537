/*
 * Opens a media file for a URL from the cache engine obtained through engineGetter_ at each call.
 * The URL is rewritten to https and a stored file is opened if there is one. Otherwise, only when
 * the engine intercepts that URL, a cache fetch is awaited up to repairLimit_ and the stored file
 * is tried once more.
 */
#include "shell/TWMediaFileSource.h"

#include <future>
#include <memory>

namespace tw {

namespace {

// The request the cache answers: the same address over https, as the scheme handler sends it (a
// repair downloads it from there).
URLRequest cacheRequestFor(const std::string& url) {
  URLRequest request;
  const size_t colon = url.find(':');
  request.url = colon == std::string::npos ? url : "https" + url.substr(colon);
  return request;
}

}  // namespace

TWMediaFileSource::TWMediaFileSource(EngineGetter engineGetter, std::chrono::seconds repairLimit)
    : engineGetter_(std::move(engineGetter)), repairLimit_(repairLimit) {}

std::optional<MediaFileSource::File> TWMediaFileSource::openMediaFile(const std::string& url) {
  TWCacheEngineProtocol* engine = engineGetter_ ? engineGetter_() : nullptr;
  if (!engine) return std::nullopt;
  const URLRequest request = cacheRequestFor(url);
  if (auto file = openStored(*engine, request)) return file;
  if (!engine->interceptRequest(request.url) || !repair(*engine, request)) return std::nullopt;
  return openStored(*engine, request);
}

std::optional<MediaFileSource::File> TWMediaFileSource::openStored(TWCacheEngineProtocol& engine,
                                                                   const URLRequest& request) const {
  auto stored = engine.openStoredFile(request);
  // No entry, or an entry without a file, yields nothing; a missing Content-Type gives an empty
  // type.
  if (!stored || !stored->file) return std::nullopt;
  const auto type = stored->response.headers.find("Content-Type");
  return File{stored->file, type == stored->response.headers.end() ? std::string() : type->second};
}

bool TWMediaFileSource::repair(TWCacheEngineProtocol& engine, const URLRequest& request) const {
  // Shared with the completion, which may come after the wait gave up.
  auto answered = std::make_shared<std::promise<bool>>();
  auto outcome = answered->get_future();
  engine.getResourceFromCache(request, [answered](std::optional<TWWebResponse> answer) {
    // Only an answer with status 200 counts as repaired.
    answered->set_value(answer && answer->response.statusCode == 200);
  });
  // Blocks the calling thread for up to repairLimit_; a timeout counts as failure, and the late
  // completion still has its promise.
  return outcome.wait_for(repairLimit_) == std::future_status::ready && outcome.get();
}

}  // namespace tw
