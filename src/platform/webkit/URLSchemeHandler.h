// Serves the requests of a custom URL scheme for the web views of a configuration.
#pragma once

#include <memory>

namespace lumora::webkit {

class URLSchemeTask;
class WebView;

class URLSchemeHandler {
 public:
  virtual ~URLSchemeHandler() = default;
  // A request to serve: answer through the task, now or later (main thread).
  virtual void startURLSchemeTask(WebView& webView, const std::shared_ptr<URLSchemeTask>& task) = 0;
  // WebKit no longer wants the task's answer (the load was stopped or the web view
  // went away); whatever the task is told afterwards is dropped.
  virtual void stopURLSchemeTask(WebView& webView, const std::shared_ptr<URLSchemeTask>& task) {}
};

}  // namespace lumora::webkit
