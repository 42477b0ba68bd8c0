// Serves "lmrfile" URLs to the app's own web views: each request is loaded through
// the app's URL loading (LMRFilesystemURLProtocol, once the file plugin has started)
// on a worker thread and its answer handed to WebKit on the main thread. Nothing
// registers the scheme for any other web view (the in-app browser's pages have none).
//
// Only the app's own pages read these URLs:
// - a request that carries an "Origin" (a fetch or a CORS load) is served only when
//   it is the app's origin, and the answer then allows that origin alone
//   ("Access-Control-Allow-Origin"); for apps whose pages are files, whose origin
//   is "null" like that of sandboxed frames, its referrer must also be an app page;
// - any other request (an image, a video, a frame) is served only while the web
//   view shows one of the app's own pages.
// Everything else answers 404 without being read, as a missing file does.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/URL.h"
#include "platform/webkit/URLSchemeHandler.h"
#include "platform/webkit/URLSchemeTask.h"
#include "platform/webkit/WebViewConfiguration.h"

class LMRFilesystemURLSchemeHandlerFeeder;

class LMRFilesystemURLSchemeHandler : public lumora::webkit::URLSchemeHandler {
 public:
  // `appOrigin` is the origin the app's pages send ("app://localhost"; "null" for
  // pages loaded from files); `isAppPage` tells whether a page URL is the app's own.
  LMRFilesystemURLSchemeHandler(std::string appOrigin, std::function<bool(const lumora::URL&)> isAppPage);

  // Serves "lmrfile" in the web views made with `configuration`.
  static void install(lumora::webkit::WebViewConfiguration& configuration, std::string appOrigin,
                      std::function<bool(const lumora::URL&)> isAppPage);

  void startURLSchemeTask(lumora::webkit::WebView& webView,
                          const std::shared_ptr<lumora::webkit::URLSchemeTask>& task) override;
  void stopURLSchemeTask(lumora::webkit::WebView& webView,
                         const std::shared_ptr<lumora::webkit::URLSchemeTask>& task) override;

  // Whether `request`, made while the web view shows `page`, may be served.
  bool allows(const lumora::webkit::URLRequest& request, const std::optional<lumora::URL>& page) const;

 private:
  std::string appOrigin_;
  std::function<bool(const lumora::URL&)> isAppPage_;
  // Loads under way, so that a stopped task stops its load (main thread only).
  using Loads = std::map<const lumora::webkit::URLSchemeTask*, std::weak_ptr<LMRFilesystemURLSchemeHandlerFeeder>>;
  std::shared_ptr<Loads> loads_;
};
