// One request for a custom scheme, answered by a scheme handler: a response, then
// the data in as many pieces as wanted, then the end (or a failure). The data goes
// to WebKit as it comes, so a handler can stream a long answer. Once WebKit no
// longer wants the answer the task is stopped: the handler is told
// (URLSchemeHandler::stopURLSchemeTask) and whatever it sends afterwards is dropped.
// Calls out of order (data before a response, a second response, anything after
// the end) are logged and dropped. Main thread only.
//
// WebKitGTK tells of a stopped load only through the response's data stream, so a
// task is seen to stop once its response was given; a load stopped before that
// simply drops the late answer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"
#include "platform/webkit/Error.h"
#include "platform/webkit/URLRequest.h"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _LumoraFeedStream LumoraFeedStream;

namespace lumora::webkit {

class URLSchemeHandler;
class WebView;

struct URLResponse {
  lumora::URL url;
  // Absent for a plain (non-HTTP) response, which WebKit sees as status 200.
  std::optional<int> statusCode;
  std::map<std::string, std::string> headers;
  // The MIME type; when empty, the type in the "Content-Type" header.
  std::string mimeType;
  std::optional<std::int64_t> expectedContentLength;
  std::optional<std::string> textEncodingName;

  static URLResponse http(lumora::URL url, int statusCode, std::map<std::string, std::string> headers = {});
  static URLResponse plain(lumora::URL url, std::string mimeType,
                           std::optional<std::int64_t> expectedContentLength = std::nullopt,
                           std::optional<std::string> textEncodingName = std::nullopt);
};

class URLSchemeTask : public std::enable_shared_from_this<URLSchemeTask> {
 public:
  ~URLSchemeTask();
  URLSchemeTask(const URLSchemeTask&) = delete;
  URLSchemeTask& operator=(const URLSchemeTask&) = delete;

  const URLRequest& request() const { return request_; }

  void didReceiveResponse(const URLResponse& response);
  void didReceiveData(std::string_view data);  // copied
  void didReceiveData(const Bytes& data);       // copied
  // Hands over `data` without copying it: `owner` keeps the bytes alive until WebKit
  // has read them (or the task goes away).
  void didReceiveData(std::string_view data, std::shared_ptr<const void> owner);
  void didFinish();
  void didFailWithError(const Error& error);

  // WebKit no longer wants the answer (or the web view went away).
  bool isStopped() const { return state_ == State::Stopped; }
  // The handler finished or failed the task.
  bool isDone() const { return state_ == State::Finished || state_ == State::Failed; }

 private:
  friend class WebView;
  enum class State { Started, Responded, Finished, Failed, Stopped };
  URLSchemeTask(WebKitURISchemeRequest* request, URLRequest parsed, std::weak_ptr<WebView> webView,
                std::shared_ptr<URLSchemeHandler> handler);
  bool accepts(const char* what, bool needsResponse);
  void end(State state);
  // WebKit stopped reading before the end: stop and tell the handler.
  void abandon();
  // Marks the task stopped without telling anyone (the web view tells the handler).
  void markStopped();

  WebKitURISchemeRequest* request_native_;
  URLRequest request_;
  std::weak_ptr<WebView> webView_;
  std::shared_ptr<URLSchemeHandler> handler_;
  LumoraFeedStream* stream_ = nullptr;
  State state_ = State::Started;
};

}  // namespace lumora::webkit
