#pragma once

#include <functional>
#include <memory>

#include "cache/TWCacheContext.h"
#include "cache/TWCacheEntry.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLSession.h"

namespace tw {

// The one-shot download that repairs a cache file the request side found missing or damaged. The
// file is received beside its place, checked as it is written and moved in only when it passes,
// so a bad copy is never served. The entry's status follows the download: downloading, then
// cached, failed (no answer or not 200) or not cached (the file was refused or could not be
// stored).
//
// Threads: start on any thread; the entry is changed under the context's model lock; the
// completion runs on a thread of the session, without the lock.
class TWRepairDownload {
 public:
  using Completion = std::function<void(bool success)>;

  TWRepairDownload(std::shared_ptr<TWCacheContext> context, std::shared_ptr<URLSession> session);

  // Fetches request into entry's local file; completion gets whether the file is now in place.
  void start(const TWCacheEntryPtr& entry, const URLRequest& request, Completion completion) const;

 private:
  std::shared_ptr<TWCacheContext> context_;
  std::shared_ptr<URLSession> session_;
};

}  // namespace tw
