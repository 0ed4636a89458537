/*
 * Carries one request for a custom URI scheme between WebKit and the code that answers it. The
 * constructor copies the URL, method and headers out of WebKit's request. A streamed answer gets a
 * pipe whose input stream WebKit reads as didReceiveData feeds it, and a whole answer gets a
 * memory stream. State only moves forward, from Waiting to Streaming to Ended or Stopped, and each
 * entry point checks it, so calls that come late or twice do nothing. The end handler runs once,
 * at whichever end comes first.
 */
#include "platform/linux/webkit/WebKitSchemeTask.h"

#include <libsoup/soup.h>

namespace tw {

namespace {

// An unknown code gives an empty phrase, so the response is never handed a null one.
const char* reasonPhrase(int status) {
  const char* phrase = soup_status_get_phrase(static_cast<guint>(status));
  return phrase ? phrase : "";
}

}  // namespace

WebKitSchemeTask::WebKitSchemeTask(WebKitURISchemeRequest* request,
                                   std::shared_ptr<WebKitSchemeBacklog> backlog)
    : schemeRequest_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), backlog_(std::move(backlog)) {
  request_.url = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  request_.method = method ? method : "GET";
  // The body is deliberately never read: asking WebKit for it crashes on Blob and FormData bodies.
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
      // Repeated fields are merged, so "Accept: a" then "Accept: b" gives "a, b".
      auto [it, inserted] = request_.headers.emplace(name, value);
      if (!inserted) {
        it->second += ", ";
        it->second += value;
      }
    }
  }
}

WebKitSchemeTask::~WebKitSchemeTask() {
  // Once the task goes, the pipe calls nothing of it any more.
  if (pipe_) {
    pipe_->setStopHandler(nullptr);
    pipe_->setReadHandler(nullptr);
  }
  g_object_unref(schemeRequest_);
}

void WebKitSchemeTask::didReceiveResponse(const HTTPURLResponse& response) {
  // Only the first head counts; one after the answer has begun or ended is dropped.
  if (state_ != State::Waiting) {
    return;
  }
  pipe_ = SchemeResponsePipe::create(backlog_);
  // Weak, so the pipe's handlers keep no task alive; once the task is gone they do nothing.
  std::weak_ptr<WebKitSchemeTask> weak = weak_from_this();
  pipe_->setStopHandler([weak] {
    if (auto task = weak.lock()) {
      task->onPipeStopped();
    }
  });
  pipe_->setReadHandler([weak](size_t count) {
    if (auto task = weak.lock()) {
      task->bodyWasRead(count);
    }
  });

  GInputStream* stream = pipe_->createStream();
  state_ = State::Streaming;
  finishWithResponse(response, stream, response.expectedContentLength);
  // Only this task's own reference is released here.
  g_object_unref(stream);
}

void WebKitSchemeTask::didReceiveCompleteResponse(const HTTPURLResponse& response, std::string body) {
  if (state_ != State::Waiting) {
    return;
  }
  // The body is known whole: WebKit reads it from memory, without a pipe fed piece by piece.
  auto* held = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  const auto length = static_cast<int64_t>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);
  state_ = State::Streaming;
  finishWithResponse(response, stream, length);
  g_object_unref(stream);
  // Nothing more comes for a whole answer, so later data, finish or failure calls find Ended and
  // are ignored.
  end(State::Ended);
}

void WebKitSchemeTask::finishWithResponse(const HTTPURLResponse& response, GInputStream* stream,
                                          int64_t length) {
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.statusCode),
                                        reasonPhrase(response.statusCode));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    // Repeated fields (Set-Cookie) arrive joined by newlines, which no header value may hold.
    size_t start = 0;
    // Using <= lets an empty value run once and append nothing; "a=1\nb=2\n" appends "a=1" and
    // "b=2" and skips the empty piece after the last newline.
    while (start <= value.size()) {
      size_t end = value.find('\n', start);
      std::string line = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!line.empty()) {
        soup_message_headers_append(headers, name.c_str(), line.c_str());
      }
      if (end == std::string::npos) {
        break;
      }
      start = end + 1;
    }
  }
  // The content type alone stays invisible to fetch(); it has to be among the header fields too.
  std::string mimeType = response.mimeType();
  if (!mimeType.empty()) {
    webkit_uri_scheme_response_set_content_type(answer, mimeType.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(schemeRequest_, answer);
  g_object_unref(answer);
}

void WebKitSchemeTask::didReceiveData(std::string_view data) {
  if (state_ == State::Streaming) {
    pipe_->append(data);
  }
}

void WebKitSchemeTask::didFinish() {
  if (state_ == State::Waiting) {
    // Finished without a head: an empty answer rather than a request left hanging.
    HTTPURLResponse empty;
    empty.url = request_.url;
    empty.statusCode = 200;
    didReceiveResponse(empty);
  }
  // This also runs right after the empty head above, so that answer is finished at once.
  if (state_ == State::Streaming) {
    pipe_->finish();
    end(State::Ended);
  }
}

void WebKitSchemeTask::didFailWithError(const URLError& error) {
  if (state_ == State::Waiting) {
    // Before any head, WebKit's request fails outright, with Cancelled kept apart from every other
    // error.
    GError* gerror = g_error_new_literal(
        WEBKIT_NETWORK_ERROR,
        error.code == URLError::Cancelled ? WEBKIT_NETWORK_ERROR_CANCELLED : WEBKIT_NETWORK_ERROR_FAILED,
        error.description.c_str());
    webkit_uri_scheme_request_finish_error(schemeRequest_, gerror);
    g_error_free(gerror);
    end(State::Ended);
  } else if (state_ == State::Streaming) {
    // After the head, the failure goes into the pipe so that the reader's stream fails.
    pipe_->fail(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, error.description);
    end(State::Ended);
  }
}

void WebKitSchemeTask::onPipeStopped() {
  if (state_ != State::Streaming) {
    return;  // the answer was complete: the reader dropping its stream afterwards is no stop
  }
  // Keeps the task alive through both handlers, since the end handler may drop its last owner.
  auto self = shared_from_this();
  end(State::Stopped);
  if (auto handler = std::move(stopHandler_)) {
    handler(self);
  }
}

void WebKitSchemeTask::end(State state) {
  // The state is set before the handler runs, and the handler is moved out, so it runs at most
  // once even if the handler calls back in.
  state_ = state;
  if (auto handler = std::move(endHandler_)) {
    handler(this);
  }
}

}  // namespace tw
