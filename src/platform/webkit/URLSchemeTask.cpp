/*
 * Turns a handler's calls into an answer WebKit reads through a GInputStream subclass.
 * didReceiveResponse() creates the stream and passes it to WebKit; later calls put pieces, the end
 * or an error into its FeedState and wake a waiting read. A read that finds something there is
 * answered at once, otherwise it waits as the pending one. In the other direction, a cancelled
 * read or an early close goes through feedAbandon() and, a main-loop turn later,
 * URLSchemeTask::abandon(), which stops the task and tells the handler.
 */
#include "platform/webkit/URLSchemeTask.h"

#include <cstring>
#include <deque>
#include <functional>
#include <memory>

#include <webkit/webkit.h>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/webkit/URLSchemeHandler.h"
#include "platform/webkit/WebView.h"

// An input stream fed from the main thread: WebKit reads a scheme task's body from
// it while the handler is still producing it. Reads are asynchronous and complete
// when data, the end or an error arrives. Reads, closing and cancellation all
// happen on the main thread. When WebKit stops reading before the end (cancels a
// read, closes or drops the stream), `onAbandoned` runs once.
struct FeedState {
  // The data not yet read, in pieces; each piece's owner keeps its bytes alive until
  // they have been read, so data handed over with an owner is never copied here.
  struct Piece {
    std::string_view bytes;
    std::shared_ptr<const void> owner;
  };
  // Never holds an empty piece: didReceiveData() drops empty data, since a read that gives 0 bytes
  // would tell WebKit the stream has ended.
  std::deque<Piece> pieces;
  std::size_t offset = 0;  // into the first piece
  bool eof = false;
  GError* error = nullptr;
  bool abandoned = false;
  // The read that found nothing ready, with its reference. One slot is enough, as a GInputStream
  // allows a single outstanding operation.
  GTask* pending = nullptr;
  void* pendingBuffer = nullptr;
  gsize pendingCount = 0;
  GCancellable* pendingCancellable = nullptr;
  gulong cancelHandler = 0;
  std::function<void()> onAbandoned;

  bool hasData() const { return !pieces.empty(); }
  bool ready() const { return hasData() || eof || error; }
  // Copies up to `count` bytes of the first piece into `out`; gives the number copied.
  gsize take(void* out, gsize count) {
    // Needs at least one piece. A 10-byte piece read with a count of 4 gives 4, 4 and then 2
    // bytes; the last read pops it and so releases its owner. A read never runs on into the next
    // piece.
    const Piece& first = pieces.front();
    gsize n = std::min<gsize>(count, first.bytes.size() - offset);
    std::memcpy(out, first.bytes.data() + offset, n);
    offset += n;
    if (offset == first.bytes.size()) {
      pieces.pop_front();
      offset = 0;
    }
    return n;
  }
};

// The parent must stay the first member, because the stream functions cast a GInputStream pointer
// straight to this type.
struct _LumoraFeedStream {
  GInputStream parent;
  FeedState* state;
};

struct LumoraFeedStreamClass {
  GInputStreamClass parent_class;
};

// Declares the two static init functions defined further down and generates
// lumora_feed_stream_get_type() and lumora_feed_stream_parent_class.
G_DEFINE_TYPE(LumoraFeedStream, lumora_feed_stream, G_TYPE_INPUT_STREAM)

namespace {

void feedAbandon(FeedState* state) {
  // After the end or an error the handler has nothing left to stop, so closing then does not count
  // as abandoning, even with pieces unread.
  if (state->abandoned || state->eof || state->error) return;
  state->abandoned = true;
  if (state->onAbandoned) {
    // Moved out first, so the callback is already gone from the state while it runs.
    auto callback = std::move(state->onAbandoned);
    state->onAbandoned = nullptr;
    callback();
  }
}

// Answers a read from what is buffered (bytes, the end or the error).
void feedAnswer(FeedState* state, GTask* task, void* buffer, gsize count) {
  // Data goes before the error and the end, so WebKit gets every buffered piece before it learns
  // how the answer ended. Callers make sure that ready() holds; otherwise the last branch would
  // report an end that has not come.
  if (state->hasData()) {
    g_task_return_int(task, static_cast<gssize>(state->take(buffer, count)));
  } else if (state->error) {
    // The reader frees the error it gets, while the state keeps its own until finalize.
    g_task_return_error(task, g_error_copy(state->error));
  } else {
    g_task_return_int(task, 0);
  }
}

// Takes the pending read off the stream (without answering it).
GTask* feedTakePending(FeedState* state) {
  GTask* task = state->pending;
  state->pending = nullptr;
  // Must come before the cancellable's reference is dropped. It also waits for a running handler
  // to return, so calling it from within that handler would deadlock.
  if (state->cancelHandler) g_cancellable_disconnect(state->pendingCancellable, state->cancelHandler);
  state->cancelHandler = 0;
  g_clear_object(&state->pendingCancellable);
  return task;
}

// Answers the waiting read, if there is one and something has come for it. The slot is emptied
// before the answer, so that a following read finds it free. One call answers one read; pieces
// left over are taken by later reads without waiting.
void feedWake(FeedState* state) {
  if (!state->pending || !state->ready()) return;
  void* buffer = state->pendingBuffer;
  gsize count = state->pendingCount;
  GTask* task = feedTakePending(state);
  feedAnswer(state, task, buffer, count);
  g_object_unref(task);
}

void feedOnCancelled(GCancellable*, gpointer data) {
  // Runs inside the cancellable's emission, where it must not be disconnected:
  // answer the read at the next turn.
  g_idle_add_once(
      [](gpointer streamData) {
        auto* stream = static_cast<LumoraFeedStream*>(streamData);
        FeedState* state = stream->state;
        // By this turn the read may have been answered, or a newer one with another cancellable
        // may be waiting, so both are checked again.
        if (state->pending && g_cancellable_is_cancelled(state->pendingCancellable)) {
          GTask* task = feedTakePending(state);
          g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "Operation was cancelled");
          g_object_unref(task);
          feedAbandon(state);
        }
        // Drops the reference taken when this turn was scheduled, which kept the stream and its
        // state alive until now.
        g_object_unref(stream);
      },
      g_object_ref(data));
}

gssize feedRead(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  FeedState* state = reinterpret_cast<LumoraFeedStream*>(stream)->state;
  if (state->hasData()) return static_cast<gssize>(state->take(buffer, count));
  if (state->error) {
    g_propagate_error(error, g_error_copy(state->error));
    return -1;
  }
  if (state->eof) return 0;
  // Waiting here would block the main thread, the very one that feeds the stream, so an empty
  // stream is reported as an error instead.
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "No data yet");
  return -1;
}

void feedReadAsync(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                   GAsyncReadyCallback callback, gpointer userData) {
  FeedState* state = reinterpret_cast<LumoraFeedStream*>(stream)->state;
  GTask* task = g_task_new(stream, cancellable, callback, userData);
  // A read cancelled before it began also means that WebKit has stopped reading.
  if (g_task_return_error_if_cancelled(task)) {
    g_object_unref(task);
    feedAbandon(state);
    return;
  }
  if (state->ready()) {
    feedAnswer(state, task, buffer, count);
    g_object_unref(task);
    return;
  }
  // The reference to the task passes to the stream here; whoever calls feedTakePending() gets it
  // and must release it.
  state->pending = task;
  state->pendingBuffer = buffer;
  state->pendingCount = count;
  if (cancellable) {
    state->pendingCancellable = G_CANCELLABLE(g_object_ref(cancellable));
    state->cancelHandler = g_cancellable_connect(cancellable, G_CALLBACK(feedOnCancelled), stream, nullptr);
  }
}

gssize feedReadFinish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

gboolean feedClose(GInputStream* stream, GCancellable*, GError**) {
  feedAbandon(reinterpret_cast<LumoraFeedStream*>(stream)->state);
  return TRUE;
}

// Closing runs here on the calling thread, not in a worker as GIO would by default.
void feedCloseAsync(GInputStream* stream, int, GCancellable* cancellable, GAsyncReadyCallback callback,
                    gpointer userData) {
  GTask* task = g_task_new(stream, cancellable, callback, userData);
  feedAbandon(reinterpret_cast<LumoraFeedStream*>(stream)->state);
  g_task_return_boolean(task, TRUE);
  g_object_unref(task);
}

gboolean feedCloseFinish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_boolean(G_TASK(result), error);
}

// GObject may dispose an object more than once. The pending slot is empty and the stream marked
// abandoned or ended after the first run, so a repeat does nothing new; the state itself must last
// until finalize.
void feedDispose(GObject* object) {
  FeedState* state = reinterpret_cast<LumoraFeedStream*>(object)->state;
  if (state->pending) {
    GTask* task = feedTakePending(state);
    g_object_unref(task);
  }
  feedAbandon(state);
  G_OBJECT_CLASS(lumora_feed_stream_parent_class)->dispose(object);
}

void feedFinalize(GObject* object) {
  FeedState* state = reinterpret_cast<LumoraFeedStream*>(object)->state;
  if (state->error) g_error_free(state->error);
  delete state;
  G_OBJECT_CLASS(lumora_feed_stream_parent_class)->finalize(object);
}

}  // namespace

// GObject hands out zeroed memory without running C++ constructors, so the state is a separate
// object made with new and deleted in feedFinalize().
static void lumora_feed_stream_init(LumoraFeedStream* stream) { stream->state = new FeedState(); }

static void lumora_feed_stream_class_init(LumoraFeedStreamClass* klass) {
  GObjectClass* objectClass = G_OBJECT_CLASS(klass);
  objectClass->dispose = feedDispose;
  objectClass->finalize = feedFinalize;
  GInputStreamClass* streamClass = G_INPUT_STREAM_CLASS(klass);
  streamClass->read_fn = feedRead;
  streamClass->read_async = feedReadAsync;
  streamClass->read_finish = feedReadFinish;
  streamClass->close_fn = feedClose;
  streamClass->close_async = feedCloseAsync;
  streamClass->close_finish = feedCloseFinish;
}

namespace lumora::webkit {
namespace {

// Header names compare without regard to ASCII case, so "content-type" matches "Content-Type".
// Gives the first match in map order, or an empty string if there is none.
std::string headerValue(const std::map<std::string, std::string>& headers, const char* name) {
  for (const auto& [key, value] : headers) {
    if (g_ascii_strcasecmp(key.c_str(), name) == 0) return value;
  }
  return {};
}

// Cuts the parameters off: "text/html ; charset=utf-8" becomes "text/html " at the semicolon and
// "text/html" once trailing spaces go. Without a semicolon find() gives npos and the whole string
// is kept.
std::string bareMimeType(const std::string& contentType) {
  std::string type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  return type;
}

}  // namespace

// Leaves mimeType empty, so didReceiveResponse() takes the type from the headers.
URLResponse URLResponse::http(lumora::URL url, int statusCode, std::map<std::string, std::string> headers) {
  URLResponse response;
  response.url = std::move(url);
  response.statusCode = statusCode;
  response.headers = std::move(headers);
  return response;
}

// Leaves statusCode unset, so didReceiveResponse() sets neither a status nor headers on WebKit's
// response.
URLResponse URLResponse::plain(lumora::URL url, std::string mimeType, std::optional<std::int64_t> expectedContentLength,
                               std::optional<std::string> textEncodingName) {
  URLResponse response;
  response.url = std::move(url);
  response.mimeType = std::move(mimeType);
  response.expectedContentLength = expectedContentLength;
  response.textEncodingName = std::move(textEncodingName);
  return response;
}

URLSchemeTask::URLSchemeTask(WebKitURISchemeRequest* request, URLRequest parsed, std::weak_ptr<WebView> webView,
                             std::shared_ptr<URLSchemeHandler> handler)
    : request_native_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
      request_(std::move(parsed)),
      webView_(std::move(webView)),
      handler_(std::move(handler)) {}

URLSchemeTask::~URLSchemeTask() {
  if (stream_) {
    // WebKit may keep the stream longer than the task lives, so the callback is removed before the
    // task's reference goes.
    stream_->state->onAbandoned = nullptr;
    g_object_unref(stream_);
  }
  g_object_unref(request_native_);
}

// Decides whether a handler's call may go ahead in the current state. For example, data in Started
// is logged and refused, in Responded it passes, and in Stopped it is refused without a log line,
// as a handler may not have noticed the stop yet.
bool URLSchemeTask::accepts(const char* what, bool needsResponse) {
  if (state_ == State::Stopped) return false;  // WebKit no longer listens: drop quietly
  if (state_ == State::Finished || state_ == State::Failed) {
    logf("URL scheme task for {}: {} after the task ended", request_.url.absoluteString(), what);
    return false;
  }
  if (needsResponse && state_ != State::Responded) {
    logf("URL scheme task for {}: {} before a response", request_.url.absoluteString(), what);
    return false;
  }
  return true;
}

void URLSchemeTask::didReceiveResponse(const URLResponse& response) {
  // No earlier response is required, but a second one passes this check too and is caught just
  // below.
  if (!accepts("response", false)) return;
  if (state_ == State::Responded) {
    logf("URL scheme task for {}: a second response", request_.url.absoluteString());
    return;
  }
  state_ = State::Responded;
  stream_ = static_cast<LumoraFeedStream*>(g_object_new(lumora_feed_stream_get_type(), nullptr));
  std::weak_ptr<URLSchemeTask> weak = weak_from_this();
  // The task owns the stream and the stream's state owns this callback, so a strong pointer here
  // would keep them alive in a circle.
  stream_->state->onAbandoned = [weak] {
    // WebKit tells from inside its own stream calls; answer at the next turn.
    dispatch::mainAsync([weak] {
      if (auto task = weak.lock()) task->abandon();
    });
  };
  // A length of -1 tells WebKit that the size is unknown.
  gint64 length = response.expectedContentLength.value_or(-1);
  WebKitURISchemeResponse* native = webkit_uri_scheme_response_new(G_INPUT_STREAM(stream_), length);
  std::string mimeType = response.mimeType.empty() ? bareMimeType(headerValue(response.headers, "Content-Type"))
                                                   : response.mimeType;
  if (!mimeType.empty()) webkit_uri_scheme_response_set_content_type(native, mimeType.c_str());
  if (response.statusCode) {
    int status = *response.statusCode;
    webkit_uri_scheme_response_set_status(native, static_cast<guint>(status), soup_status_get_phrase(status));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(native, headers);  // takes the headers
  }
  // WebKit can read from the stream from here on; a read that comes before any data waits until
  // feedWake().
  webkit_uri_scheme_request_finish_with_response(request_native_, native);
  g_object_unref(native);
}

void URLSchemeTask::didReceiveData(std::string_view data) {
  if (!accepts("data", true) || data.empty()) return;
  auto copy = std::make_shared<const std::string>(data);
  // The view points into the shared string, which stays where it is when only the pointer to it is
  // moved on the next line.
  std::string_view bytes = *copy;
  stream_->state->pieces.push_back({bytes, std::move(copy)});
  feedWake(stream_->state);
}

void URLSchemeTask::didReceiveData(std::string_view data, std::shared_ptr<const void> owner) {
  if (!accepts("data", true) || data.empty()) return;
  stream_->state->pieces.push_back({data, std::move(owner)});
  feedWake(stream_->state);
}

void URLSchemeTask::didReceiveData(const Bytes& data) {
  didReceiveData(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

void URLSchemeTask::didFinish() {
  if (!accepts("finish", true)) return;
  // Pieces still buffered are read first; only then does a read get 0 bytes. A read already
  // waiting is answered right away.
  stream_->state->eof = true;
  feedWake(stream_->state);
  end(State::Finished);
}

void URLSchemeTask::didFailWithError(const Error& error) {
  if (!accepts("failure", false)) return;
  std::string message = error.localizedDescription.empty() ? "The request failed" : error.localizedDescription;
  // Before a response the request itself can still fail. Afterwards WebKit has the stream, so the
  // error travels through it and shows up once the buffered pieces are read.
  if (state_ == State::Started) {
    GError* gerror = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, message.c_str());
    webkit_uri_scheme_request_finish_error(request_native_, gerror);
    g_error_free(gerror);
  } else {
    stream_->state->error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message.c_str());
    feedWake(stream_->state);
  }
  end(State::Failed);
}

void URLSchemeTask::end(State state) {
  // Set before the web view is told, so that the task already counts as done during taskEnded().
  state_ = state;
  if (auto webView = webView_.lock()) webView->taskEnded(this);
}

void URLSchemeTask::markStopped() {
  // A state that ended the task stays as it is, so a late stop cannot turn Finished into Stopped.
  if (state_ == State::Finished || state_ == State::Failed || state_ == State::Stopped) return;
  state_ = State::Stopped;
}

void URLSchemeTask::abandon() {
  // This runs a turn after WebKit stopped reading. If the handler finished or failed the task
  // meanwhile, or it was already marked stopped, there is nothing to tell.
  if (state_ != State::Responded) return;
  // Comes before the calls below, so the handler sees isStopped() as true and anything it still
  // sends is dropped.
  markStopped();
  // Keeps the task alive through taskEnded(), where the web view might let go of it, and is then
  // passed to the handler.
  auto self = shared_from_this();
  auto webView = webView_.lock();
  if (webView) webView->taskEnded(this);
  // The handler's call needs a web view, so once that is gone the task stops without telling it.
  if (webView && handler_) handler_->stopURLSchemeTask(*webView, self);
}

}  // namespace lumora::webkit
