// What a web view is made with. A web view copies its configuration when it is
// made: the copy shares the process pool, the website data store, the user content
// controller and the scheme handlers, and has preferences of its own that the web
// view follows while it lives. The configuration is a plain model and needs no
// display. Settings WebKitGTK has no counterpart for (AirPlay, incremental
// rendering suppression, content mode, app-bound domains, viewport scale limits,
// foreground priority) are kept so that the choices made are visible.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/webkit/ProcessPool.h"
#include "platform/webkit/URLSchemeHandler.h"
#include "platform/webkit/UserContentController.h"
#include "platform/webkit/WebsiteDataStore.h"

namespace lumora::webkit {

class WebView;

// The media kinds that play only after a user action.
enum AudiovisualMediaTypes : std::uint32_t {
  AudiovisualMediaTypeNone = 0,
  AudiovisualMediaTypeAudio = 1 << 0,
  AudiovisualMediaTypeVideo = 1 << 1,
  AudiovisualMediaTypeAll = AudiovisualMediaTypeAudio | AudiovisualMediaTypeVideo,
};

enum class ContentMode { Recommended, Mobile, Desktop };

// The application name that a new configuration puts in the user agent: the one
// WebKit uses on the phones the container stands in for.
inline constexpr const char* kDefaultApplicationNameForUserAgent = "Mobile/15E148";

// Page preferences a web view follows while it lives.
class Preferences {
 public:
  double minimumFontSize() const { return minimumFontSize_; }
  void setMinimumFontSize(double size);
  bool javaScriptCanOpenWindowsAutomatically() const { return javaScriptCanOpenWindowsAutomatically_; }
  void setJavaScriptCanOpenWindowsAutomatically(bool allow);

  // The web view that follows these preferences listens here.
  void setChangeListener(std::function<void()> listener) { listener_ = std::move(listener); }

 private:
  void changed();
  double minimumFontSize_ = 0;
  bool javaScriptCanOpenWindowsAutomatically_ = false;
  std::function<void()> listener_;
};

struct WebpagePreferences {
  // Kept only: WebKitGTK lays pages out the same way for both modes.
  ContentMode preferredContentMode = ContentMode::Recommended;
};

class WebViewConfiguration {
 public:
  WebViewConfiguration();

  // A configuration sharing this one's pool, store, controller and scheme handlers,
  // with a copy of its preferences.
  std::shared_ptr<WebViewConfiguration> copy() const;

  const std::shared_ptr<ProcessPool>& processPool() const { return processPool_; }
  void setProcessPool(std::shared_ptr<ProcessPool> pool);
  const std::shared_ptr<WebsiteDataStore>& websiteDataStore() const { return websiteDataStore_; }
  void setWebsiteDataStore(std::shared_ptr<WebsiteDataStore> store);
  const std::shared_ptr<UserContentController>& userContentController() const { return userContentController_; }
  void setUserContentController(std::shared_ptr<UserContentController> controller);

  Preferences& preferences() { return *preferences_; }
  const Preferences& preferences() const { return *preferences_; }
  WebpagePreferences& defaultWebpagePreferences() { return defaultWebpagePreferences_; }
  const WebpagePreferences& defaultWebpagePreferences() const { return defaultWebpagePreferences_; }

  // Media.
  bool allowsInlineMediaPlayback = false;
  std::uint32_t mediaTypesRequiringUserActionForPlayback = AudiovisualMediaTypeAll;
  bool allowsAirPlayForMediaPlayback = true;  // kept only
  // Rendering.
  bool suppressesIncrementalRendering = false;  // kept only
  bool ignoresViewportScaleLimits = false;      // kept only
  bool alwaysRunsAtForegroundPriority = false;  // kept only
  bool limitsNavigationsToAppBoundDomains = false;  // kept only
  // Appended, after one space, to WebKitGTK's user agent (unless the web view has
  // a custom user agent). Empty appends nothing.
  std::string applicationNameForUserAgent = kDefaultApplicationNameForUserAgent;

  // Serves `scheme` (compared in lower case) with `handler`. Refused (false) for a
  // scheme that is not a valid scheme name, one WebKit handles itself
  // (WebView::handlesURLScheme) and one that already has a handler.
  bool setURLSchemeHandler(std::shared_ptr<URLSchemeHandler> handler, const std::string& scheme);
  std::shared_ptr<URLSchemeHandler> urlSchemeHandler(const std::string& scheme) const;
  const std::map<std::string, std::shared_ptr<URLSchemeHandler>>& urlSchemeHandlers() const {
    return urlSchemeHandlers_;
  }

 private:
  friend class WebView;
  std::shared_ptr<ProcessPool> processPool_;
  std::shared_ptr<WebsiteDataStore> websiteDataStore_;
  std::shared_ptr<UserContentController> userContentController_;
  std::shared_ptr<Preferences> preferences_;
  WebpagePreferences defaultWebpagePreferences_;
  std::map<std::string, std::shared_ptr<URLSchemeHandler>> urlSchemeHandlers_;
  // Set on the configuration handed to a UI delegate for a new window: the web view
  // made with it must be related to the one that asked.
  std::weak_ptr<WebView> relatedWebView_;
};

}  // namespace lumora::webkit
