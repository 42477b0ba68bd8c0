// The work every web view engine does the same way, below the named engines
// (LMRWebViewEngine, the built-in one, and LMRWKWebViewEngine, the local-server
// one): installing the web view with its delegates, commands from the "lumora"
// script message handler to the host, the evaluate adapter, updateWithInfo, the
// plugins' veto on navigation, page start and load notifications, the error page,
// the page's console, and reloading a lost page when the application returns to the
// foreground.
//
// An engine adds what is its own through small hooks: the scheme it serves its
// pages under, script messages under other names, navigations it hands to other
// applications, and its run-time preferences (updateSettings).
//
// The engine reaches the screen that hosts it only through LMRWebViewEngineHost:
// the view controller it is registered with, or a host given with setHost.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bridge/LMRPlugin.h"
#include "bridge/LMRWebViewEngineHost.h"
#include "bridge/LMRWebViewEngineProtocol.h"
#include "platform/webkit/NavigationDelegate.h"
#include "platform/webkit/ScriptMessageHandler.h"
#include "platform/webkit/WebView.h"
#include "webview/LMRBridgeScope.h"
#include "webview/LMRPageBytes.h"

// Keys of updateWithInfo() and the kinds of value each takes (others are ignored):
// name -> handler, as std::map<std::string, std::shared_ptr<lumora::webkit::ScriptMessageHandler>>;
// a name already in use keeps its handler.
inline constexpr const char* kLMRWebViewEngineScriptMessageHandlers = "kLMRWebViewEngineScriptMessageHandlers";
// std::shared_ptr<lumora::webkit::NavigationDelegate>; the engine keeps it.
inline constexpr const char* kLMRWebViewEngineWKNavigationDelegate = "kLMRWebViewEngineWKNavigationDelegate";
// std::shared_ptr<lumora::webkit::UIDelegate>; the engine keeps it.
inline constexpr const char* kLMRWebViewEngineWKUIDelegate = "kLMRWebViewEngineWKUIDelegate";
// lumora::Value dictionary of preferences for updateSettings().
inline constexpr const char* kLMRWebViewEngineWebViewPreferences = "kLMRWebViewEngineWebViewPreferences";

// The name of the engines' script message handler for commands.
inline constexpr const char* kLMRScriptMessageHandlerName = "lumora";

class LMRWebViewEngineCore : public LMRPlugin,
                             public LMRWebViewEngineProtocol,
                             public LMRWebViewEngineByteHandOff,
                             public lumora::webkit::ScriptMessageHandler,
                             public lumora::webkit::NavigationDelegate {
 public:
  static constexpr const char* kScriptMessageHandlersKey = kLMRWebViewEngineScriptMessageHandlers;
  static constexpr const char* kWebViewPreferencesKey = kLMRWebViewEngineWebViewPreferences;
  static constexpr const char* kNavigationDelegateKey = kLMRWebViewEngineWKNavigationDelegate;
  static constexpr const char* kUIDelegateKey = kLMRWebViewEngineWKUIDelegate;

  ~LMRWebViewEngineCore() override;

  // The host: the one given with setHost while it lives, else the view controller.
  std::shared_ptr<LMRWebViewEngineHost> host() const;
  void setHost(const std::shared_ptr<LMRWebViewEngineHost>& host) { host_ = host; }

  // LMRWebViewEngineProtocol.
  void loadHTMLString(const std::string& html, const std::optional<lumora::URL>& baseURL) override;
  void evaluateJavaScript(const std::string& script, EvaluationCompletion completion) override;
  std::optional<lumora::URL> URL() const override;
  void updateWithInfo(const std::map<std::string, std::any>& info) override;
  std::shared_ptr<lumora::ui::View> engineWebView() const override { return webView_; }

  // LMRWebViewEngineByteHandOff: bytes wait in pageBytes() for the current page,
  // once the engine serves "lmrbytes" (installAppPageSchemes).
  std::optional<std::string> URLForBytes(std::shared_ptr<const lumora::ByteBuffer> bytes) override;
  // The bytes waiting for the page to fetch them.
  const std::shared_ptr<LMRPageBytes>& pageBytes() const { return pageBytes_; }

  // The web view itself (the same view as engineWebView); every web view operation
  // the engine does not offer itself is reached through it.
  const std::shared_ptr<lumora::webkit::WebView>& webView() const { return webView_; }

  // Applies run-time preferences to the current web view.
  virtual void updateSettings(const lumora::Value& settings) = 0;

  // True for file URLs only: what loads when no plugin judges a navigation.
  static bool defaultResourcePolicyForURL(const lumora::URL& url);
  // The page is lost (no title, no URL, or about:blank) and wants a reload.
  static bool shouldReloadWebView(const std::optional<lumora::URL>& url, const std::optional<std::string>& title);

  // Script messages: "lumora" carries a command for the host, "lumoraRefused" a
  // refused document's first command (logged); other names go to
  // didReceiveOtherScriptMessage.
  void didReceiveScriptMessage(lumora::webkit::UserContentController& controller,
                               const lumora::webkit::ScriptMessage& message) final;

  // Navigation delegate.
  void decidePolicyForNavigationAction(lumora::webkit::WebView& webView,
                                       const lumora::webkit::NavigationAction& action,
                                       DecisionHandler decisionHandler) final;
  void didStartProvisionalNavigation(lumora::webkit::WebView& webView) final;
  void didFinishNavigation(lumora::webkit::WebView& webView) final;
  void didFailProvisionalNavigation(lumora::webkit::WebView& webView, const lumora::webkit::Error& error) final;
  void didFailNavigation(lumora::webkit::WebView& webView, const lumora::webkit::Error& error) final;
  void webContentProcessDidTerminate(lumora::webkit::WebView& webView) final;

  // Reloads a lost page (shouldReloadWebView), logging "<engine> reloading!".
  void onAppWillEnterForeground();

 protected:
  // `engineName` starts the engine's log lines ("LMRWebViewEngine reloading!").
  explicit LMRWebViewEngineCore(std::string engineName);

  // ---- Hooks ----

  // The scheme the engine serves its own pages under, if any: they load also when
  // no plugin judges the navigation.
  virtual std::optional<std::string> servedScheme() const = 0;
  // Script messages under names other than "lumora".
  virtual void didReceiveOtherScriptMessage(const lumora::webkit::ScriptMessage&) {}
  // A navigation the plugins let through that the engine hands elsewhere instead;
  // true cancels it in the web view.
  virtual bool handOverNavigation(const lumora::URL&) { return false; }

  // ---- Shared steps of building the web view ----

  // The command delegate's settings (a dictionary, empty without a delegate).
  lumora::Value currentSettings() const;
  // Makes `webView` the engine's web view. Its UI delegate is `uiDelegate`, or the
  // host when the host is a UI delegate; its navigation delegate is the host when
  // the host is one, otherwise this engine.
  void installWebView(std::shared_ptr<lumora::webkit::WebView> webView,
                      const std::shared_ptr<lumora::webkit::UIDelegate>& uiDelegate);
  // Serves "lmrfile" (LMRFilesystemURLSchemeHandler) and "lmrbytes" (LMRPageBytes)
  // to the app's own pages: `appOrigin` is the origin they send ("null" for pages
  // of files), `isAppPage` tells whether a page URL is one of them.
  void installAppPageSchemes(lumora::webkit::WebViewConfiguration& configuration, const std::string& appOrigin,
                             const std::function<bool(const lumora::URL&)>& isAppPage);
  // The command bridge: `forwarder` (which passes messages on to this engine)
  // becomes the "lumora" and "lumoraRefused" handlers of the bridge's own script
  // world, with the script that serves the documents of `scope` (LMRBridgeScope.h).
  void installCommandBridge(lumora::webkit::UserContentController& controller,
                            const std::shared_ptr<lumora::webkit::ScriptMessageHandler>& forwarder,
                            const LMRBridgeScope& scope);
  // Forwards the page's console.log, info, warn and error to the console sink
  // (lumora::writeConsole), through the script message handler "lumoraConsole".
  void installConsoleForwarder(lumora::webkit::UserContentController& controller);
  // Logs "<engine> will reload WKWebView if required on resume" and, once, starts
  // watching for the application's return to the foreground.
  void observeForeground();

  const std::string& engineName() const { return engineName_; }

  std::shared_ptr<lumora::webkit::WebView> webView_;

 private:
  std::string engineName_;
  std::weak_ptr<LMRWebViewEngineHost> host_;
  // Delegates installed through updateWithInfo, kept alive here (the web view
  // holds its delegates weakly).
  std::shared_ptr<lumora::webkit::NavigationDelegate> installedNavigationDelegate_;
  std::shared_ptr<lumora::webkit::UIDelegate> installedUIDelegate_;
  bool observing_ = false;
  std::shared_ptr<lumora::webkit::ScriptMessageHandler> consoleHandler_;
  std::shared_ptr<LMRPageBytes> pageBytes_ = std::make_shared<LMRPageBytes>();
  bool servesPageBytes_ = false;
  // The error page is loading: its own failure does not load it again.
  bool loadingErrorPage_ = false;
};
