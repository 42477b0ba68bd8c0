// The local-server web view engine: hosts the web application in a web view whose
// pages are served under a scheme and host of its own (tarva://localhost unless
// the preferences "iosScheme" and "Hostname" say otherwise) by TRVAssetHandler,
// from the bundle's www folder or from a downloaded snapshot folder under
// Library/NoCloud/tarva_built_snapshots, remembered across launches until the
// application's version changes.
//
// The view controller makes it when the preference "LumoraWebViewEngine" names
// "LMRWKWebViewEngine" and registers it as a plugin; pluginInitialize builds the
// web view. Script reaches three actions: getServerBasePath, setServerBasePath
// (serve another folder at once) and persistServerBasePath (serve it at the next
// launches too).
#pragma once

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bridge/LMRPlugin.h"
#include "bridge/LMRWebViewEngineProtocol.h"
#include "localserver/LMRWKWebViewUIDelegate.h"
#include "localserver/TRVAssetHandler.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/Geometry.h"
#include "platform/webkit/NavigationDelegate.h"
#include "platform/webkit/ScriptMessageHandler.h"
#include "platform/webkit/WebView.h"
#include "platform/webkit/WebViewConfiguration.h"

class LMRWKWebViewEngine : public LMRPlugin,
                           public LMRWebViewEngineProtocol,
                           public lumora::webkit::ScriptMessageHandler,
                           public lumora::webkit::NavigationDelegate {
 public:
  // Keys of updateWithInfo and the kinds of value each takes (others are ignored):
  // std::map<std::string, std::shared_ptr<lumora::webkit::ScriptMessageHandler>>
  static constexpr const char* kScriptMessageHandlersKey = "kLMRWebViewEngineScriptMessageHandlers";
  // lumora::Value dictionary of preferences for updateSettings
  static constexpr const char* kWebViewPreferencesKey = "kLMRWebViewEngineWebViewPreferences";
  // std::shared_ptr<lumora::webkit::NavigationDelegate>; the engine keeps it
  static constexpr const char* kNavigationDelegateKey = "kLMRWebViewEngineWKNavigationDelegate";
  // std::shared_ptr<lumora::webkit::UIDelegate>; the engine keeps it
  static constexpr const char* kUIDelegateKey = "kLMRWebViewEngineWKUIDelegate";

  // User defaults keys.
  static constexpr const char* kServerBasePathKey = "serverBasePath";
  static constexpr const char* kLastBinaryVersionCodeKey = "lastBinaryVersionCode";
  static constexpr const char* kLastBinaryVersionNameKey = "lastBinaryVersionName";
  // Folder of the snapshots inside the app container's Library/NoCloud.
  static constexpr const char* kSnapshotsFolder = "tarva_built_snapshots";

  // A new engine that records `frame`; the web view is made in pluginInitialize.
  static std::shared_ptr<LMRWKWebViewEngine> initWithFrame(const lumora::ui::Rect& frame);
  explicit LMRWKWebViewEngine(const lumora::ui::Rect& frame);
  ~LMRWKWebViewEngine() override;

  void pluginInitialize() override;

  // ---- Rules, usable without a web view ----

  // "iosScheme" unless absent or "http", "https" or "file" (then "tarva").
  static std::string schemeFromSettings(const lumora::Value& settings);
  // "Hostname", else "localhost".
  static std::string hostFromSettings(const lumora::Value& settings);
  // The bundle's www folder.
  static std::string wwwPath();
  // Library/NoCloud/tarva_built_snapshots of the app container.
  static std::string snapshotsPath();
  // True when the bundle's versions differ from the stored ones; then stores them
  // and forgets the stored snapshot.
  static bool isNewBinary();
  // The folder to serve at start (see the class comment); also sets basePath.
  std::string getStartPath();
  // The name of WebKit's focus method for a system version ("15.0").
  static std::string focusMethodForSystemVersion(const std::string& version);
  // The page is lost (no title, or about:blank) and wants a reload.
  static bool shouldReloadWebView(const std::optional<lumora::URL>& url, const std::optional<std::string>& title);

  std::shared_ptr<lumora::webkit::WebViewConfiguration> createConfigurationFromSettings(const lumora::Value& settings);
  void updateSettings(const lumora::Value& settings);

  // ---- WebKit adjustments ----

  // Script may bring the keyboard up by focusing an element without a gesture.
  static void keyboardDisplayDoesNotRequireUserAction();
  static void setKeyboardAppearanceDark();

  // ---- LMRWebViewEngineProtocol ----

  // A file URL becomes a URL under the server (the start page's file the bare
  // server URL), keeping its query and fragment; other URLs load unchanged.
  void loadRequest(const LMRURLRequest& request) override;
  lumora::URL serverURLForRequestURL(const lumora::URL& requestURL) const;
  void loadHTMLString(const std::string& html, const std::optional<lumora::URL>& baseURL) override;
  void evaluateJavaScript(const std::string& script, EvaluationCompletion completion) override;
  std::optional<lumora::URL> URL() const override;
  bool canLoadRequest(const LMRURLRequest&) const override { return true; }
  void updateWithInfo(const std::map<std::string, std::any>& info) override;
  std::shared_ptr<lumora::ui::View> engineWebView() const override { return webView_; }
  // The same view; every web view operation the engine does not offer itself is
  // reached through it.
  const std::shared_ptr<lumora::webkit::WebView>& webView() const { return webView_; }

  const std::string& basePath() const { return basePath_; }
  const std::string& LMR_LOCAL_SERVER() const { return localServer_; }
  const std::shared_ptr<TRVAssetHandler>& handler() const { return handler_; }
  const std::shared_ptr<LMRWKWebViewUIDelegate>& uiDelegate() const { return uiDelegate_; }
  const lumora::ui::Rect& frame() const { return frame_; }

  // ---- Script actions ----

  void getServerBasePath(const LMRInvokedUrlCommand& command);
  void setServerBasePath(const LMRInvokedUrlCommand& command);
  void persistServerBasePath(const LMRInvokedUrlCommand& command);

  // ---- Script messages ("lumora", "stopScroll") ----

  void didReceiveScriptMessage(lumora::webkit::UserContentController& controller,
                               const lumora::webkit::ScriptMessage& message) override;

  // ---- Navigation delegate ----

  void decidePolicyForNavigationAction(lumora::webkit::WebView& webView,
                                       const lumora::webkit::NavigationAction& action,
                                       DecisionHandler decisionHandler) override;
  void didStartProvisionalNavigation(lumora::webkit::WebView& webView) override;
  void didFinishNavigation(lumora::webkit::WebView& webView) override;
  void didFailProvisionalNavigation(lumora::webkit::WebView& webView, const lumora::webkit::Error& error) override;
  void didFailNavigation(lumora::webkit::WebView& webView, const lumora::webkit::Error& error) override;
  void webContentProcessDidTerminate(lumora::webkit::WebView& webView) override;

  void onAppWillEnterForeground(const lumora::Notification& notification);

 private:
  std::shared_ptr<LMRWKWebViewEngine> self();
  lumora::Value currentSettings() const;
  void addInjectedScripts(lumora::webkit::UserContentController& controller, const lumora::Value& settings);
  void handleStopScroll();

  lumora::ui::Rect frame_;
  std::shared_ptr<lumora::webkit::WebView> webView_;
  std::shared_ptr<LMRWKWebViewUIDelegate> uiDelegate_;
  std::shared_ptr<TRVAssetHandler> handler_;
  std::string basePath_;
  std::string localServer_;
  // Delegates and handlers installed through updateWithInfo, kept alive here.
  std::shared_ptr<lumora::webkit::NavigationDelegate> installedNavigationDelegate_;
  std::shared_ptr<lumora::webkit::UIDelegate> installedUIDelegate_;
  std::map<std::string, std::shared_ptr<lumora::webkit::ScriptMessageHandler>> installedHandlers_;
  bool observing_ = false;
};
