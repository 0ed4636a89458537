#include "platform/linux/webkit/MediaRelayServer.h"

#include <algorithm>
#include <cstring>
#include <future>

#include "platform/Crypto.h"
#include "platform/DeviceLog.h"
#include "platform/net/ByteRange.h"

namespace tw {

namespace {

constexpr const char* kLog = "MediaRelay";
constexpr const char* kStreamKey = "tidewell-media-stream";
// What is read from the file and handed to the connection at a time: the most it holds of a file.
constexpr uint64_t kPieceSize = 256 * 1024;

// The part of a file one answer sends, read piece by piece as the connection takes it.
struct Stream {
  std::shared_ptr<const ReadOnlyFile> file;
  uint64_t next = 0;
  uint64_t end = 0;
};

// Hands the connection the next piece, or ends the body. A file that fails to read ends it early:
// the client sees fewer bytes than announced and fails the load.
void sendNextPiece(SoupServerMessage* message) {
  auto* stream = static_cast<Stream*>(g_object_get_data(G_OBJECT(message), kStreamKey));
  SoupMessageBody* body = soup_server_message_get_response_body(message);
  std::optional<std::string> piece;
  if (stream && stream->next < stream->end) {
    piece = stream->file->read(stream->next,
                               static_cast<size_t>(std::min(kPieceSize, stream->end - stream->next)));
  }
  if (!piece || piece->empty()) {
    soup_message_body_complete(body);
    return;
  }
  stream->next += piece->size();
  auto* held = new std::string(std::move(*piece));
  GBytes* bytes = g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, held);
  soup_message_body_append_bytes(body, bytes);
  g_bytes_unref(bytes);
}

// Compares without stopping at the first difference, so the time taken tells nothing of the secret.
bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

std::optional<std::string_view> field(SoupMessageHeaders* headers, const char* name) {
  const char* value = soup_message_headers_get_one(headers, name);
  return value ? std::optional<std::string_view>(value) : std::nullopt;
}

void refuse(SoupServerMessage* message, guint status) {
  soup_server_message_set_status(message, status, nullptr);
}

}  // namespace

MediaRelayServer::MediaRelayServer(std::shared_ptr<MediaFileSource> source, std::string appOrigin)
    : source_(std::move(source)), appOrigin_(std::move(appOrigin)), secret_(randomHexToken(32)) {
  context_ = g_main_context_new();
  std::promise<int> listening;
  auto port = listening.get_future();
  thread_ = std::thread([this, &listening] {
    g_main_context_push_thread_default(context_);
    // Made on this thread: its sockets belong to the context this thread runs.
    SoupServer* server = soup_server_new("server-header", nullptr, nullptr);
    soup_server_add_handler(server, nullptr, &MediaRelayServer::handle, this, nullptr);
    GError* error = nullptr;
    int bound = 0;
    if (soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      GSList* uris = soup_server_get_uris(server);
      if (uris) bound = g_uri_get_port(static_cast<GUri*>(uris->data));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    } else {
      deviceLog(kLog, std::string("no port for the app's media: ") + (error ? error->message : "unknown"));
      g_clear_error(&error);
    }
    listening.set_value(bound);
    while (bound > 0 && !stopping_.load()) g_main_context_iteration(context_, TRUE);
    soup_server_disconnect(server);
    g_object_unref(server);
    g_main_context_pop_thread_default(context_);
  });
  if (const int bound = port.get(); bound > 0) {
    host_ = "127.0.0.1:" + std::to_string(bound);
    base_ = "http://" + host_ + "/" + secret_;
  }
}

MediaRelayServer::~MediaRelayServer() {
  stopping_.store(true);
  g_main_context_wakeup(context_);
  thread_.join();
  g_main_context_unref(context_);
}

void MediaRelayServer::handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                              gpointer self) {
  static_cast<MediaRelayServer*>(self)->answer(message, path);
}

std::optional<std::string> MediaRelayServer::appURLFor(SoupServerMessage* message, const char* path) const {
  SoupMessageHeaders* request = soup_server_message_get_request_headers(message);
  // Only the address it listens on: a DNS name rebound to loopback is another site.
  if (field(request, "Host") != std::optional<std::string_view>(host_)) return std::nullopt;
  const std::string_view text(path ? path : "");
  if (text.size() < secret_.size() + 2 || text[0] != '/' || text[secret_.size() + 1] != '/' ||
      !sameText(text.substr(1, secret_.size()), secret_)) {
    return std::nullopt;
  }
  std::string url = appOrigin_ + std::string(text.substr(secret_.size() + 1));
  if (const char* query = g_uri_get_query(soup_server_message_get_uri(message)); query) {
    url += "?";
    url += query;
  }
  return url;
}

void MediaRelayServer::answer(SoupServerMessage* message, const char* path) {
  const char* method = soup_server_message_get_method(message);
  const bool head = std::strcmp(method, "HEAD") == 0;
  if (!head && std::strcmp(method, "GET") != 0) {
    refuse(message, SOUP_STATUS_METHOD_NOT_ALLOWED);
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Allow", "GET, HEAD");
    return;
  }
  const auto url = appURLFor(message, path);
  if (!url) return refuse(message, SOUP_STATUS_NOT_FOUND);
  SoupMessageHeaders* request = soup_server_message_get_request_headers(message);
  const auto origin = field(request, "Origin");
  if (origin && *origin != appOrigin_) return refuse(message, SOUP_STATUS_FORBIDDEN);

  auto file = source_->openMediaFile(*url);
  if (!file) {
    deviceLog(kLog, "the app holds no media file " + *url);
    return refuse(message, SOUP_STATUS_NOT_FOUND);
  }
  const uint64_t size = file->content->size();
  const ByteRange range = ByteRange::answer(field(request, ByteRange::kRangeHeader),
                                            field(request, ByteRange::kIfRangeHeader), size);
  HTTPHeaders headers;
  range.addHeaders(headers, size);
  if (!file->contentType.empty()) headers["Content-Type"] = file->contentType;
  // The address holds this run's secret: nothing of it belongs in the web view's disk cache.
  headers["Cache-Control"] = "no-store";
  headers["X-Content-Type-Options"] = "nosniff";
  // A page that asks for cross-origin isolation may still embed its own media.
  headers["Cross-Origin-Resource-Policy"] = "cross-origin";
  if (origin) {
    headers["Access-Control-Allow-Origin"] = appOrigin_;
    headers["Vary"] = "Origin";
  }
  SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
  for (const auto& [name, value] : headers)
    soup_message_headers_replace(response, name.c_str(), value.c_str());
  soup_message_headers_set_content_length(response, static_cast<goffset>(range.length));
  soup_server_message_set_status(message, static_cast<guint>(range.statusCode), nullptr);

  SoupMessageBody* body = soup_server_message_get_response_body(message);
  if (head || range.length == 0) {
    soup_message_body_complete(body);
    return;
  }
  // Piece by piece as the connection takes them: a large video is never held in memory.
  soup_message_body_set_accumulate(body, FALSE);
  g_object_set_data_full(G_OBJECT(message), kStreamKey,
                         new Stream{std::move(file->content), range.offset, range.offset + range.length},
                         [](gpointer stream) { delete static_cast<Stream*>(stream); });
  g_signal_connect(message, "wrote-chunk",
                   G_CALLBACK(+[](SoupServerMessage* written, gpointer) { sendNextPiece(written); }),
                   nullptr);
  sendNextPiece(message);
}

}  // namespace tw
