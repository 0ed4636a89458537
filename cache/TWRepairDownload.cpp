/*
 * Starts one download that is received into the directory of the entry's local file, with digests
 * taken as the bytes arrive. The session's completion then checks the response and the digests
 * through TWResourceVerifier. It moves the file onto its place and records its digest. Every
 * change to the entry is made under the context's model lock.
 */
#include "cache/TWRepairDownload.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "cache/TWCacheLogging.h"
#include "cache/TWDownloadResponse.h"
#include "cache/TWFileDigests.h"
#include "cache/TWResourceVerifier.h"
#include "platform/AtomicFile.h"

namespace tw {

namespace {

using Lock = std::lock_guard<TWModelLock>;

}  // namespace

TWRepairDownload::TWRepairDownload(std::shared_ptr<TWCacheContext> context,
                                   std::shared_ptr<URLSession> session)
    : context_(std::move(context)), session_(std::move(session)) {}

void TWRepairDownload::start(const TWCacheEntryPtr& entry, const URLRequest& request,
                             Completion completion) const {
  std::filesystem::path directory;
  {
    // The status and the target directory are read and set together under the lock, because the
    // request side reads the same entry.
    Lock lock(context_->modelLock());
    entry->status = TWResourceStatus::Downloading;
    directory = context_->localFilePath(*entry).parent_path();
  }
  // The digests object is shared between the download options, which feed it while writing, and
  // the completion, which reads the result.
  auto digests = std::make_shared<TWFileDigests>();
  auto task = session_->downloadTask(
      request, TWFileDigests::downloadOptions(digests, directory),
      [entry, context = context_, completion = std::move(completion), digests](
          const std::filesystem::path& location, std::optional<HTTPURLResponse> response,
          std::optional<URLError> error) {
        const std::string url = entry->urlText();
        // The status is set under the lock, but the completion is called after the lock is
        // released, so a completion that takes the lock does not deadlock.
        auto finish = [&](TWResourceStatus status, bool success) {
          {
            Lock lock(context->modelLock());
            entry->status = status;
          }
          if (completion) completion(success);
        };
        // Any transport error, a missing response or any status other than 200 (a 304 included)
        // counts as Failed.
        if (error || !response || response->statusCode != 200) {
          cacheLogError(entry->logger,
                        "Failed to download resource " + url + ": " + downloadFailureReason(response, error));
          finish(TWResourceStatus::Failed, false);
          return;
        }
        std::filesystem::path target;
        {
          // The content type is applied, and the final path taken, in the same locked step.
          Lock lock(context->modelLock());
          TWResourceVerifier::processContentType(contentTypeOf(response), *entry);
          target = context->localFilePath(*entry);
        }
        const TWFileDigests::Result checked = digests->finish();
        // The status starts as an error, so an empty target path ends as NotCached without the
        // received file being checked or moved.
        Status stored = Status::invalidArgument("no valid file name");
        if (!target.empty()) {
          stored = TWResourceVerifier::validateReceivedResource(*entry, location, checked);
          // The file is moved only after validation passes, so a refused copy never replaces the
          // served one.
          if (stored.isOk()) stored = moveFileAtomically(location, target);
        }
        if (!stored.isOk()) {
          cacheLogError(entry->logger,
                        "Failed to store downloaded resource " + url + ": " + stored.message());
          finish(TWResourceStatus::NotCached, false);
          return;
        }
        cacheLogDebug(entry->logger, "Downloaded resource " + url);
        {
          Lock lock(context->modelLock());
          // The digest is recorded only after the move has succeeded.
          entry->localDigest = checked.localDigest;
        }
        finish(TWResourceStatus::Cached, true);
      });
  task->resume();
}

}  // namespace tw
