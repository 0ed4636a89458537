#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/container/URLSchemeTask.h"

namespace tw {

// One download of an address of the app's own scheme, fetched through the scheme's handler as the
// web view's own requests are (the web view's downloads cannot load a custom scheme). The body goes
// to a temporary file beside the destination ("NAME.part"), which replaces the destination once
// the whole answer is there; a failure or a cancel leaves no temporary file. Only a 2xx answer is
// saved. Main thread, as every scheme task.
class SchemeDownload final : public URLSchemeTask, public std::enable_shared_from_this<SchemeDownload> {
 public:
  // Each called on the main thread; at most one of finished and failed, once.
  struct Events {
    std::function<void(std::optional<uint64_t> totalBytes)> started;  // a 2xx answer's body begins
    std::function<void(uint64_t receivedBytes)> progressed;
    std::function<void(uint64_t bytes)> finished;  // the destination holds the whole body
    std::function<void(const std::string& reason)> failed;
  };

  // Asks handler for url (GET) and saves the answer to destination.
  static std::shared_ptr<SchemeDownload> start(std::string url, std::filesystem::path destination,
                                               std::shared_ptr<URLSchemeHandler> handler, Events events);
  ~SchemeDownload() override;

  // Stops the fetch; the destination is left as it was. No event follows.
  void cancel();

  const URLRequest& request() const override { return request_; }
  void didReceiveResponse(const HTTPURLResponse& response) override;
  void didReceiveData(std::string_view data) override;
  void didFinish() override;
  void didFailWithError(const URLError& error) override;

 private:
  SchemeDownload(std::string url, std::filesystem::path destination,
                 std::shared_ptr<URLSchemeHandler> handler, Events events);

  // Ends with a failure: the temporary file removed, the fetch stopped when it is still going on,
  // failed called.
  void fail(const std::string& reason, bool stopFetch);
  void discardTemporary();

  enum class State { Waiting, Receiving, Ended };

  URLRequest request_;
  std::filesystem::path destination_;
  std::shared_ptr<URLSchemeHandler> handler_;
  Events events_;
  State state_ = State::Waiting;
  std::filesystem::path temporary_;
  int descriptor_ = -1;
  uint64_t received_ = 0;
};

}  // namespace tw
