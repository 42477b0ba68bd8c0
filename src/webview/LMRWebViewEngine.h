// The built-in web view engine: owns the WebKit web view, configures it from the
// preferences, loads pages from file URLs or under a custom application scheme
// (served by LMRURLSchemeHandler), hands the commands that script posts to the
// "lumora" message handler to the command queue, asks the plugins whether each
// navigation may proceed and reports page starts and loads as notifications.
//
// Create it with initWithFrame(...) and register it with the view controller as a
// plugin: pluginInitialize builds the real web view.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bridge/LMRPlugin.h"
#include "bridge/LMRWebViewEngineProtocol.h"
#include "platform/uikit/Geometry.h"
#include "platform/webkit/NavigationDelegate.h"
#include "platform/webkit/ScriptMessageHandler.h"
#include "platform/webkit/WebView.h"
#include "platform/webkit/WebViewConfiguration.h"
#include "webview/LMRNavigationPolicy.h"
#include "webview/LMRURLSchemeHandler.h"
#include "webview/LMRWebViewUIDelegate.h"

// Keys of updateWithInfo() and the kinds of value each takes (others are ignored):
// name -> handler, as std::map<std::string, std::shared_ptr<lumora::webkit::ScriptMessageHandler>>.
inline constexpr const char* kLMRWebViewEngineScriptMessageHandlers = "kLMRWebViewEngineScriptMessageHandlers";
// std::shared_ptr<lumora::webkit::NavigationDelegate>; the engine keeps it.
inline constexpr const char* kLMRWebViewEngineWKNavigationDelegate = "kLMRWebViewEngineWKNavigationDelegate";
// std::shared_ptr<lumora::webkit::UIDelegate>; the engine keeps it.
inline constexpr const char* kLMRWebViewEngineWKUIDelegate = "kLMRWebViewEngineWKUIDelegate";
// lumora::Value dictionary of preferences for updateSettings().
inline constexpr const char* kLMRWebViewEngineWebViewPreferences = "kLMRWebViewEngineWebViewPreferences";

// The name of the engine's script message handler.
inline constexpr const char* kLMRScriptMessageHandlerName = "lumora";

// The scroll view of a view: a web view's own; nothing for other views.
lumora::webkit::WebScrollView* lmr_scrollView(lumora::ui::View& view);

class LMRWebViewEngine : public LMRPlugin,
                         public LMRWebViewEngineProtocol,
                         public lumora::webkit::ScriptMessageHandler,
                         public lumora::webkit::NavigationDelegate {
  struct Passkey {};

 public:
  // A new engine with a provisional web view of `frame` (made with `configuration`
  // when one is given). Nothing when the platform has no web view.
  static std::shared_ptr<LMRWebViewEngine> initWithFrame(
      const lumora::ui::Rect& frame, std::shared_ptr<lumora::webkit::WebViewConfiguration> configuration = nullptr);
  LMRWebViewEngine(Passkey, const lumora::ui::Rect& frame,
                   std::shared_ptr<lumora::webkit::WebViewConfiguration> configuration);
  ~LMRWebViewEngine() override;

  // Builds the configured web view.
  void pluginInitialize() override;

  // The configuration given at creation (or a new one on the shared process pool)
  // with the media, rendering and user agent preferences of `settings`.
  std::shared_ptr<lumora::webkit::WebViewConfiguration> createConfigurationFromSettings(const lumora::Value& settings);
  // Applies the run-time preferences to the current web view.
  void updateSettings(const lumora::Value& settings);

  // LMRWebViewEngineProtocol.
  void loadRequest(const LMRURLRequest& request) override;
  void loadHTMLString(const std::string& html, const std::optional<lumora::URL>& baseURL) override;
  void evaluateJavaScript(const std::string& script, EvaluationCompletion completion) override;
  std::optional<lumora::URL> URL() const override;
  bool canLoadRequest(const LMRURLRequest& request) const override;
  void updateWithInfo(const std::map<std::string, std::any>& info) override;
  std::shared_ptr<lumora::ui::View> engineWebView() const override { return webView_; }

  // The web view itself (the same view as engineWebView).
  const std::shared_ptr<lumora::webkit::WebView>& webView() const { return webView_; }
  const std::shared_ptr<LMRWebViewUIDelegate>& uiDelegate() const { return uiDelegate_; }
  const std::shared_ptr<LMRURLSchemeHandler>& schemeHandler() const { return schemeHandler_; }
  const std::optional<std::string>& LMR_ASSETS_URL() const { return assetsURL_; }
  bool lmrIsFileScheme() const { return isFileScheme_; }
  const std::shared_ptr<lumora::webkit::WebViewConfiguration>& configuration() const { return configuration_; }

  // True for file URLs only.
  static bool defaultResourcePolicyForURL(const lumora::URL& url);

  // Script action: switches the back and forward swipe gestures (argument 0, a
  // number; anything else counts as false).
  void allowsBackForwardNavigationGestures(const LMRInvokedUrlCommand& command);

  // Script messages.
  void didReceiveScriptMessage(lumora::webkit::UserContentController& controller,
                               const lumora::webkit::ScriptMessage& message) override;

  // Navigation delegate.
  void decidePolicyForNavigationAction(lumora::webkit::WebView& webView,
                                       const lumora::webkit::NavigationAction& action,
                                       DecisionHandler decisionHandler) override;
  void didStartProvisionalNavigation(lumora::webkit::WebView& webView) override;
  void didFinishNavigation(lumora::webkit::WebView& webView) override;
  void didFailProvisionalNavigation(lumora::webkit::WebView& webView, const lumora::webkit::Error& error) override;
  void didFailNavigation(lumora::webkit::WebView& webView, const lumora::webkit::Error& error) override;
  void webContentProcessDidTerminate(lumora::webkit::WebView& webView) override;

 private:
  std::shared_ptr<LMRWebViewEngine> self();
  void onAppWillEnterForeground();
  lumora::URL rewrittenFileURL(const lumora::URL& url) const;

  std::shared_ptr<lumora::webkit::WebView> webView_;
  std::shared_ptr<lumora::webkit::WebViewConfiguration> configuration_;
  std::shared_ptr<LMRWebViewUIDelegate> uiDelegate_;
  std::shared_ptr<LMRURLSchemeHandler> schemeHandler_;
  std::optional<std::string> assetsURL_;
  bool isFileScheme_ = true;
  // Delegates and handlers installed through updateWithInfo, kept alive here.
  std::shared_ptr<lumora::webkit::NavigationDelegate> installedNavigationDelegate_;
  std::shared_ptr<lumora::webkit::UIDelegate> installedUIDelegate_;
  std::shared_ptr<lumora::webkit::ScriptMessageHandler> consoleHandler_;
  bool observing_ = false;
  bool loadingErrorPage_ = false;
};
