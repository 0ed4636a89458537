#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/container/ContainerLogMessage.h"
#include "platform/container/DownloadProgress.h"
#include "platform/container/WebView.h"

namespace tw {

// What one download tells the app: a line in its log (module "Downloads") and a "tidewelldownload"
// event on the document of the app's page, when the file starts to be written, as a large one
// progresses (DownloadProgress), and when it is saved, fails or is cancelled. The event's detail:
// {id, url, fileName, state: "started" | "progress" | "finished" | "failed" | "cancelled",
// receivedBytes, totalBytes (null when unknown), error (when failed)}. Pages of other origins never
// get it; only the file's name is told, not the folder. Logs name the address without its query,
// which may hold a token. Main thread.
class DownloadReport {
 public:
  static constexpr const char* kPageEvent = "tidewelldownload";
  static constexpr const char* kLogModule = "Downloads";

  // view: where the app's page is shown; it must outlive the report's calls.
  DownloadReport(uint64_t id, std::string url, WebView& view, std::string appOrigin, ContainerLogHandler log);

  uint64_t id() const { return id_; }

  void started(const std::filesystem::path& file, std::optional<uint64_t> totalBytes);
  void progressed(uint64_t receivedBytes);
  void finished(uint64_t bytes);
  void failed(const std::string& reason);
  void cancelled();

  // url as the log shows it: no query or fragment; a data: URL by its scheme alone.
  static std::string loggable(const std::string& url);

 private:
  void log(ContainerLogMessage::Level level, const std::string& text) const;
  void tellPage(const char* state, const std::optional<std::string>& error = std::nullopt) const;

  uint64_t id_;
  std::string url_;
  WebView& view_;
  std::string appOrigin_;
  ContainerLogHandler log_;
  std::string fileName_;
  DownloadProgress progress_{std::nullopt};
};

}  // namespace tw
