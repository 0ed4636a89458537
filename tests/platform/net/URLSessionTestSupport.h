/*
 * Helpers that start URLSession data and download tasks and turn each task's completion into a
 * shared future a test can block on. Each start function captures a heap-held promise and the
 * session's delegate queue in the completion, copies what the task delivered into a LoadResult,
 * notes whether the completion ran on that queue, and fulfils the promise. waitFor bounds the wait
 * by kCompletionBound and turns a timeout into a gtest failure with an empty result. load chains
 * startData and waitFor, and get builds a request with only its URL set.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>

#include "platform/SerialQueue.h"
#include "platform/net/URLSession.h"

namespace tw {

// What one task delivered to its completion.
struct LoadResult {
  std::string body;  // for downloads: the temporary file's content, read inside the completion
  std::optional<HTTPURLResponse> response;
  std::optional<URLError> error;
  bool onDelegateQueue = false;
  std::filesystem::path location;  // downloads only
  bool locationExisted = false;
};

// Safety bound only: a task that never completes fails the test instead of hanging it.
constexpr auto kCompletionBound = std::chrono::seconds(20);

inline std::shared_future<LoadResult> startData(URLSession& session, URLRequest request,
                                                std::shared_ptr<URLSessionTask>* taskOut = nullptr) {
  // The promise lives on the heap so the completion and this function share it; a second call of
  // the completion would make set_value throw std::future_error.
  auto promise = std::make_shared<std::promise<LoadResult>>();
  // Taken by pointer, so the session must outlive the completion.
  SerialQueue* queue = &session.delegateQueue();
  auto task =
      session.dataTask(std::move(request), [promise, queue](std::string body, auto response, auto error) {
        LoadResult result;
        result.body = std::move(body);
        result.response = std::move(response);
        result.error = std::move(error);
        // Checked inside the completion, so it reports where the completion really ran, not where
        // the task was started.
        result.onDelegateQueue = queue->isCurrent();
        promise->set_value(std::move(result));
      });
  // The handle is handed out before resume, so the caller holds it before any completion can run.
  if (taskOut) *taskOut = task;
  task->resume();
  // The future is taken after resume; a value already set by then is still delivered. share lets
  // several waiters read one result.
  return promise->get_future().share();
}

inline std::shared_future<LoadResult> startDownload(URLSession& session, URLRequest request) {
  auto promise = std::make_shared<std::promise<LoadResult>>();
  SerialQueue* queue = &session.delegateQueue();
  session
      .downloadTask(std::move(request),
                    [promise, queue](const std::filesystem::path& location, auto response, auto error) {
                      LoadResult result;
                      result.location = location;
                      // An empty path is checked first, so a failed download leaves
                      // locationExisted false and body empty without touching the file system.
                      result.locationExisted = !location.empty() && std::filesystem::exists(location);
                      if (result.locationExisted) {
                        std::ifstream in(location, std::ios::binary);
                        std::ostringstream content;
                        content << in.rdbuf();
                        result.body = content.str();
                      }
                      result.response = std::move(response);
                      result.error = std::move(error);
                      result.onDelegateQueue = queue->isCurrent();
                      promise->set_value(std::move(result));
                    })
      ->resume();
  return promise->get_future().share();
}

inline LoadResult waitFor(const std::shared_future<LoadResult>& future) {
  if (future.wait_for(kCompletionBound) != std::future_status::ready) {
    ADD_FAILURE() << "the task never completed";
    // On timeout the result has an empty body, no response and no error, so later checks fail
    // rather than crash.
    return LoadResult{};
  }
  return future.get();
}

inline LoadResult load(URLSession& session, URLRequest request) {
  return waitFor(startData(session, std::move(request)));
}

inline URLRequest get(std::string url) {
  URLRequest request;
  request.url = std::move(url);
  return request;
}

}  // namespace tw
