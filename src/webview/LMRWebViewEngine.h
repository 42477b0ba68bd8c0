// The built-in web view engine: owns the WebKit web view, configures it from the
// preferences, loads pages from file URLs or under a custom application scheme
// (served by LMRURLSchemeHandler). The work it shares with the local-server engine
// (commands from script, navigation policy, notifications, the error page, reload
// on resume) is in LMRWebViewEngineCore.
//
// Create it with initWithFrame(...) and register it with the view controller as a
// plugin: pluginInitialize builds the real web view.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/Geometry.h"
#include "platform/webkit/WebView.h"
#include "platform/webkit/WebViewConfiguration.h"
#include "webview/LMRURLSchemeHandler.h"
#include "webview/LMRWebViewEngineCore.h"
#include "webview/LMRWebViewUIDelegate.h"

// The scroll view of a view: a web view's own; nothing for other views.
lumora::webkit::WebScrollView* lmr_scrollView(lumora::ui::View& view);

class LMRWebViewEngine : public LMRWebViewEngineCore {
  struct Passkey {};

 public:
  // A new engine with a provisional web view of `frame` (made with `configuration`
  // when one is given). Nothing when the platform has no web view.
  static std::shared_ptr<LMRWebViewEngine> initWithFrame(
      const lumora::ui::Rect& frame, std::shared_ptr<lumora::webkit::WebViewConfiguration> configuration = nullptr);
  LMRWebViewEngine(Passkey, const lumora::ui::Rect& frame,
                   std::shared_ptr<lumora::webkit::WebViewConfiguration> configuration);

  // Builds the configured web view.
  void pluginInitialize() override;

  // The configuration given at creation (or a new one on the shared process pool)
  // with the media, rendering and user agent preferences of `settings`.
  std::shared_ptr<lumora::webkit::WebViewConfiguration> createConfigurationFromSettings(const lumora::Value& settings);
  // Applies the run-time preferences to the current web view.
  void updateSettings(const lumora::Value& settings) override;

  // LMRWebViewEngineProtocol (the rest is the core's).
  void loadRequest(const LMRURLRequest& request) override;
  bool canLoadRequest(const LMRURLRequest& request) const override;

  const std::shared_ptr<LMRWebViewUIDelegate>& uiDelegate() const { return uiDelegate_; }
  const std::shared_ptr<LMRURLSchemeHandler>& schemeHandler() const { return schemeHandler_; }
  const std::optional<std::string>& LMR_ASSETS_URL() const { return assetsURL_; }
  bool lmrIsFileScheme() const { return isFileScheme_; }
  const std::shared_ptr<lumora::webkit::WebViewConfiguration>& configuration() const { return configuration_; }

  // Script action: switches the back and forward swipe gestures (argument 0, a
  // number; anything else counts as false).
  void allowsBackForwardNavigationGestures(const LMRInvokedUrlCommand& command);

 protected:
  // The application scheme, when pages are served under one.
  std::optional<std::string> servedScheme() const override;

 private:
  lumora::URL rewrittenFileURL(const lumora::URL& url) const;

  std::shared_ptr<lumora::webkit::WebViewConfiguration> configuration_;
  std::shared_ptr<LMRWebViewUIDelegate> uiDelegate_;
  std::shared_ptr<LMRURLSchemeHandler> schemeHandler_;
  std::optional<std::string> assetsURL_;
  std::optional<std::string> scheme_;
  bool isFileScheme_ = true;
};
