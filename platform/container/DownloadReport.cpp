/*
 * Turns one download's events into a log line and a page event each, with the progress tracker
 * deciding which progress calls are worth either. started must come first: it records the file
 * name and the total that later messages and event details read. Every event detail carries the
 * tracker's current received and total counts.
 */
#include "platform/container/DownloadReport.h"

#include "platform/Json.h"

namespace tw {

namespace {

std::string sizeText(uint64_t bytes) { return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes"); }

}  // namespace

DownloadReport::DownloadReport(uint64_t id, std::string url, WebView& view, std::string appOrigin,
                               ContainerLogHandler log)
    : id_(id), url_(std::move(url)), view_(view), appOrigin_(std::move(appOrigin)), log_(std::move(log)) {}

std::string DownloadReport::loggable(const std::string& url) {
  // Checked before stripping the query, since a data: URL's payload needs no '?' and would
  // otherwise be logged whole.
  if (url.rfind("data:", 0) == 0) return "a data: URL";
  // With no '?' or '#', find_first_of gives npos and substr keeps the whole URL.
  return url.substr(0, url.find_first_of("?#"));
}

void DownloadReport::started(const std::filesystem::path& file, std::optional<uint64_t> totalBytes) {
  fileName_ = file.filename().string();
  progress_ = DownloadProgress(totalBytes);
  log(ContainerLogMessage::Level::Info,
      "Downloading " + loggable(url_) + " as " + fileName_ +
          (progress_.totalBytes() ? " (" + sizeText(*totalBytes) + ")" : ""));
  tellPage("started");
}

void DownloadReport::progressed(uint64_t receivedBytes) {
  // advance has already stored the count; a false return skips both the log line and the page
  // event.
  if (!progress_.advance(receivedBytes)) return;
  const auto percent = progress_.percent();
  log(ContainerLogMessage::Level::Info,
      "Downloading " + fileName_ + ": " +
          (percent ? std::to_string(*percent) + "% (" + sizeText(receivedBytes) + " of " +
                         sizeText(*progress_.totalBytes()) + ")"
                   : sizeText(receivedBytes) + " so far"));
  tellPage("progress");
}

void DownloadReport::finished(uint64_t bytes) {
  // Stores the final count so the finished event's receivedBytes matches; the return value is
  // ignored because the end is always reported.
  progress_.advance(bytes);
  log(ContainerLogMessage::Level::Info,
      "Downloaded " + loggable(url_) + " as " + fileName_ + " (" + sizeText(bytes) + ")");
  tellPage("finished");
}

void DownloadReport::failed(const std::string& reason) {
  log(ContainerLogMessage::Level::Error, "Download of " + loggable(url_) + " failed: " + reason);
  tellPage("failed", reason);
}

void DownloadReport::cancelled() {
  log(ContainerLogMessage::Level::Info, "Download of " + loggable(url_) + " cancelled");
  tellPage("cancelled");
}

void DownloadReport::log(ContainerLogMessage::Level level, const std::string& text) const {
  if (log_) log_({level, kLogModule, text});
}

void DownloadReport::tellPage(const char* state, const std::optional<std::string>& error) const {
  // fileName is null if started never ran; the tracker then has no total either, so totalBytes is
  // null too.
  Json detail = {{"id", id_},
                 {"url", url_},
                 {"fileName", fileName_.empty() ? Json(nullptr) : Json(fileName_)},
                 {"state", state},
                 {"receivedBytes", progress_.receivedBytes()},
                 {"totalBytes", progress_.totalBytes() ? Json(*progress_.totalBytes()) : Json(nullptr)}};
  // Only failed passes an error, so only its detail has the key.
  if (error) detail["error"] = *error;
  // Whatever page the view shows by now: only the app's own hears of its downloads.
  view_.evaluateJavaScript(
      "(function () { if (location.origin !== " + Json(appOrigin_).dump() +
          ") { return; } document.dispatchEvent(new CustomEvent(" + Json(kPageEvent).dump() +
          ", {detail: " + detail.dump(-1, ' ', false, Json::error_handler_t::replace) + "})); })()",
      nullptr);
}

}  // namespace tw
