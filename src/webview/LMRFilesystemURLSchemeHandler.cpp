/*
 * Serves the requests a page makes under the handler's scheme by running them through the URL
 * protocols and passing the answer to WebKit. startURLSchemeTask checks that the request comes
 * from the app, records a feeder for the task and starts the load on a background queue. The
 * feeder collects the response and the data under its mutex, then delivers them together on the
 * main thread. Finishing, failing and stopping all set the same done_ flag, so the first of them
 * settles the load. The table of loads holds feeders weakly and serves to find the one to stop.
 */
#include "webview/LMRFilesystemURLSchemeHandler.h"

#include <glib.h>

#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/URLProtocol.h"
#include "platform/webkit/WebView.h"

using lumora::webkit::URLResponse;
using lumora::webkit::URLSchemeTask;

namespace {

constexpr const char* kScheme = "lmrfile";

// Header names are compared without regard to case, as HTTP requires; a lookup by key in the map
// would miss "origin" when asked for "Origin".
std::optional<std::string> headerValue(const std::map<std::string, std::string>& headers, const char* name) {
  for (const auto& [key, value] : headers) {
    if (g_ascii_strcasecmp(key.c_str(), name) == 0) return value;
  }
  return std::nullopt;
}

std::string lowercase(std::string text) {
  for (auto& c : text) c = g_ascii_tolower(c);
  return text;
}

}  // namespace

// Takes a load's answer on whatever thread the protocol gives it and hands it to
// the scheme task on the main thread, once it is complete. Keeps the protocol
// alive until then.
class LMRFilesystemURLSchemeHandlerFeeder : public lumora::URLProtocolClient {
 public:
  using Ended = std::function<void(const URLSchemeTask*, const LMRFilesystemURLSchemeHandlerFeeder*)>;
  LMRFilesystemURLSchemeHandlerFeeder(const std::shared_ptr<URLSchemeTask>& task,
                                      std::optional<std::string> allowedOrigin, Ended ended)
      : task_(task), key_(task.get()), allowedOrigin_(std::move(allowedOrigin)), ended_(std::move(ended)) {}

  void keep(std::shared_ptr<lumora::URLProtocol> protocol) {
    std::lock_guard lock(mutex_);
    // The load may have ended, or been stopped, before start returned the protocol to the caller.
    // Storing it then would keep it for as long as the feeder lives, since deliver and stop have
    // already let go of theirs.
    if (!done_) protocol_ = std::move(protocol);
  }
  // The task no longer wants the answer.
  void stop() {
    std::shared_ptr<lumora::URLProtocol> protocol;
    {
      std::lock_guard lock(mutex_);
      done_ = true;
      // Moved out so that stopLoading runs without the lock; if it called back into this feeder on
      // the same thread, the mutex would be locked twice.
      protocol = std::move(protocol_);
    }
    if (protocol) protocol->stopLoading();
  }

  void didReceiveResponse(lumora::URLProtocol&, const lumora::HTTPURLResponse& response,
                          lumora::URLCacheStoragePolicy) override {
    std::lock_guard lock(mutex_);
    response_ = response;
  }
  void didLoadData(lumora::URLProtocol&, std::shared_ptr<const lumora::Bytes> data) override {
    std::lock_guard lock(mutex_);
    // Pieces are kept as shared pointers in order of arrival, so the bytes are not copied; empty
    // ones are dropped.
    if (data && !data->empty()) pieces_.push_back(std::move(data));
  }
  void didFinishLoading(lumora::URLProtocol&) override { deliver(std::nullopt); }
  void didFailWithError(lumora::URLProtocol&, const lumora::Failure& failure) override { deliver(failure); }

  // The answer for a request no protocol takes.
  void notFound(const lumora::URL& url) {
    {
      std::lock_guard lock(mutex_);
      response_ = lumora::HTTPURLResponse{url, 404, "HTTP/1.1", {{"Cache-Control", "no-cache"}}};
    }
    deliver(std::nullopt);
  }

 private:
  // Ends the load with a failure, or with what was collected when there is none. Everything is
  // moved out under the lock, so the main-thread block owns its data and needs no lock.
  void deliver(std::optional<lumora::Failure> failure) {
    std::optional<lumora::HTTPURLResponse> response;
    std::vector<std::shared_ptr<const lumora::Bytes>> pieces;
    std::shared_ptr<lumora::URLProtocol> protocol;
    {
      std::lock_guard lock(mutex_);
      if (done_) return;
      done_ = true;
      response = std::move(response_);
      pieces = std::move(pieces_);
      protocol = std::move(protocol_);
    }
    // The feeder may be gone by the time this block runs, so self and key serve only as addresses
    // to compare and are not dereferenced.
    lumora::dispatch::mainAsync([task = task_, key = key_, self = this, ended = ended_, allowedOrigin = allowedOrigin_,
                                 failure = std::move(failure), response = std::move(response),
                                 pieces = std::move(pieces)] {
      // Called before the checks below, so the table entry goes away even when the task is gone or
      // stopped.
      ended(key, self);
      auto strong = task.lock();
      // The task can be stopped after this block was queued, when the feeder's done_ flag can no
      // longer hold the answer back.
      if (!strong || strong->isStopped() || strong->isDone()) return;
      // A load that finishes without ever giving a response is reported as a failure too, with
      // code 0.
      if (failure || !response) {
        std::string text = failure ? failure->message : std::string("The load gave no response");
        return strong->didFailWithError({lumora::webkit::kURLErrorDomain, failure ? failure->code : 0, text});
      }
      auto headers = response->headerFields;
      if (allowedOrigin) headers["Access-Control-Allow-Origin"] = *allowedOrigin;
      URLResponse answer = URLResponse::http(response->url, response->statusCode, std::move(headers));
      // The whole body is in hand, so its exact length is announced before the data: pieces of
      // 4096 and 100 bytes give 4196.
      std::int64_t length = 0;
      for (const auto& piece : pieces) length += static_cast<std::int64_t>(piece->size());
      answer.expectedContentLength = length;
      strong->didReceiveResponse(answer);
      // Handed over in place: each piece stays alive until WebKit has read it.
      for (const auto& piece : pieces) {
        strong->didReceiveData(std::string_view(reinterpret_cast<const char*>(piece->data()), piece->size()), piece);
      }
      strong->didFinish();
    });
  }

  // Weak, so that a slow load does not keep alive a task that WebKit has let go.
  std::weak_ptr<URLSchemeTask> task_;
  const URLSchemeTask* key_;
  std::optional<std::string> allowedOrigin_;
  Ended ended_;
  std::mutex mutex_;
  std::optional<lumora::HTTPURLResponse> response_;
  std::vector<std::shared_ptr<const lumora::Bytes>> pieces_;
  std::shared_ptr<lumora::URLProtocol> protocol_;
  bool done_ = false;
};

LMRFilesystemURLSchemeHandler::LMRFilesystemURLSchemeHandler(std::string appOrigin,
                                                             std::function<bool(const lumora::URL&)> isAppPage)
    : appOrigin_(lowercase(std::move(appOrigin))),
      isAppPage_(std::move(isAppPage)),
      loads_(std::make_shared<Loads>()) {}

void LMRFilesystemURLSchemeHandler::install(lumora::webkit::WebViewConfiguration& configuration, std::string appOrigin,
                                            std::function<bool(const lumora::URL&)> isAppPage) {
  configuration.setURLSchemeHandler(
      std::make_shared<LMRFilesystemURLSchemeHandler>(std::move(appOrigin), std::move(isAppPage)), kScheme);
}

bool LMRFilesystemURLSchemeHandler::allows(const lumora::webkit::URLRequest& request,
                                           const std::optional<lumora::URL>& page) const {
  // Without a known page, or without a function to judge it, the request does not count as coming
  // from the app.
  bool appPage = page && isAppPage_ && isAppPage_(*page);
  auto origin = headerValue(request.headers, "Origin");
  // With no Origin header there is only the web view's current page to go by.
  if (!origin) return appPage;
  if (!appPage || lowercase(*origin) != appOrigin_) return false;
  // "null" is also what sandboxed frames and pages from data send: from pages of
  // files, the request must also come from a page of the app by its referrer.
  if (appOrigin_ != "null") return true;
  auto referrer = headerValue(request.headers, "Referer");
  auto referrerURL = referrer ? lumora::URL::parse(*referrer) : std::nullopt;
  // Calling isAppPage_ without a test is sound here, since appPage can only be true if the
  // function is set. A missing or unreadable referrer refuses the request.
  return referrerURL && isAppPage_(*referrerURL);
}

void LMRFilesystemURLSchemeHandler::startURLSchemeTask(lumora::webkit::WebView& webView,
                                                       const std::shared_ptr<URLSchemeTask>& task) {
  const auto& request = task->request();
  if (!allows(request, webView.URL())) {
    // A refusal is answered as a 404 and finished at once, so no feeder or table entry is made for
    // it.
    task->didReceiveResponse(URLResponse::http(request.url, 404, {{"Cache-Control", "no-cache"}}));
    return task->didFinish();
  }
  lumora::URLLoadRequest load = lumora::URLLoadRequest::withURL(request.url);
  load.httpMethod = request.httpMethod;
  load.headers = request.headers;
  load.fromWebContent = true;
  std::optional<std::string> allowedOrigin;
  // Reached only after allows has matched the Origin header with appOrigin_, so the feeder grants
  // access to that one origin and adds no such header to other requests.
  if (headerValue(request.headers, "Origin")) allowedOrigin = appOrigin_;

  // The callback holds the table weakly, so a load that outlives this handler finds nothing to
  // update and does not keep the table alive.
  std::weak_ptr<Loads> loads = loads_;
  auto feeder = std::make_shared<LMRFilesystemURLSchemeHandlerFeeder>(task, allowedOrigin, [loads](const URLSchemeTask* key, const LMRFilesystemURLSchemeHandlerFeeder* feeder) {
    auto strong = loads.lock();
    if (!strong) return;
    // Only this load's entry: a later task may have been made at the same address.
    auto it = strong->find(key);
    if (it == strong->end()) return;
    auto current = it->second.lock();
    // An expired entry is removed as well, since no live feeder stands behind it.
    if (!current || current.get() == feeder) strong->erase(it);
  });
  (*loads_)[task.get()] = feeder;
  // Reading may take a while (a whole video): never on the main thread.
  lumora::dispatch::globalAsync([load = std::move(load), feeder] {
    // The table entry was made before this work was queued, so a stop that comes early can still
    // find the feeder. The block's own reference keeps the feeder alive while start runs.
    auto protocol = lumora::URLProtocol::start(load, feeder);
    if (protocol) feeder->keep(std::move(protocol));
    else feeder->notFound(load.url);
  });
}

void LMRFilesystemURLSchemeHandler::stopURLSchemeTask(lumora::webkit::WebView&, const std::shared_ptr<URLSchemeTask>& task) {
  auto it = loads_->find(task.get());
  // No entry means the load has already handed over its answer, or the request was refused and
  // never had one.
  if (it == loads_->end()) return;
  auto feeder = it->second.lock();
  loads_->erase(it);
  if (feeder) feeder->stop();
}
