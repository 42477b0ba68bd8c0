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
//
// What it shares with the built-in engine (commands from script, navigation
// policy, notifications, the error page, reload on resume) is in
// LMRWebViewEngineCore; this class adds the local server, its injected scripts,
// the "stopScroll" message and the hand-over of telephone, mail, FaceTime, SMS
// and maps URLs to the system.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "localserver/LMRWKWebViewUIDelegate.h"
#include "localserver/TRVAssetHandler.h"
#include "platform/uikit/Geometry.h"
#include "platform/webkit/WebView.h"
#include "platform/webkit/WebViewConfiguration.h"
#include "webview/LMRWebViewEngineCore.h"

class LMRWKWebViewEngine : public LMRWebViewEngineCore {
 public:
  // User defaults keys.
  static constexpr const char* kServerBasePathKey = "serverBasePath";
  static constexpr const char* kLastBinaryVersionCodeKey = "lastBinaryVersionCode";
  static constexpr const char* kLastBinaryVersionNameKey = "lastBinaryVersionName";
  // Folder of the snapshots inside the app container's Library/NoCloud.
  static constexpr const char* kSnapshotsFolder = "tarva_built_snapshots";

  // A new engine that records `frame`; the web view is made in pluginInitialize.
  static std::shared_ptr<LMRWKWebViewEngine> initWithFrame(const lumora::ui::Rect& frame);
  explicit LMRWKWebViewEngine(const lumora::ui::Rect& frame);

  void pluginInitialize() override;

  // ---- Rules, usable without a web view ----

  // "iosScheme" lower-cased (WebKit hands schemes over that way), unless absent or
  // "http", "https" or "file" (then "tarva").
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

  std::shared_ptr<lumora::webkit::WebViewConfiguration> createConfigurationFromSettings(const lumora::Value& settings);
  void updateSettings(const lumora::Value& settings) override;

  // ---- WebKit adjustments ----

  // Script may bring the keyboard up by focusing an element without a gesture.
  static void keyboardDisplayDoesNotRequireUserAction();
  static void setKeyboardAppearanceDark();

  // ---- LMRWebViewEngineProtocol ----

  // A file URL becomes a URL under the server (the start page's file the bare
  // server URL), keeping its query and fragment; other URLs load unchanged.
  void loadRequest(const LMRURLRequest& request) override;
  lumora::URL serverURLForRequestURL(const lumora::URL& requestURL) const;
  bool canLoadRequest(const LMRURLRequest&) const override { return true; }

  const std::string& basePath() const { return basePath_; }
  const std::string& LMR_LOCAL_SERVER() const { return localServer_; }
  const std::shared_ptr<TRVAssetHandler>& handler() const { return handler_; }
  const std::shared_ptr<LMRWKWebViewUIDelegate>& uiDelegate() const { return uiDelegate_; }
  const lumora::ui::Rect& frame() const { return frame_; }

  // ---- Script actions ----

  void getServerBasePath(const LMRInvokedUrlCommand& command);
  void setServerBasePath(const LMRInvokedUrlCommand& command);
  void persistServerBasePath(const LMRInvokedUrlCommand& command);

  // ---- Script messages ----

  // "lumora" is the core's; this engine also answers "stopScroll".
  void didReceiveOtherScriptMessage(const lumora::webkit::ScriptMessage& message) override;

 protected:
  // The scheme of the local server.
  std::optional<std::string> servedScheme() const override {
    return scheme_.empty() ? std::nullopt : std::optional<std::string>(scheme_);
  }
  // Telephone, mail, FaceTime, SMS and maps URLs open in the system's applications.
  bool handOverNavigation(const lumora::URL& url) override;

 private:
  void addInjectedScripts(lumora::webkit::UserContentController& controller, const lumora::Value& settings);
  void handleStopScroll();

  lumora::ui::Rect frame_;
  std::shared_ptr<LMRWKWebViewUIDelegate> uiDelegate_;
  std::shared_ptr<TRVAssetHandler> handler_;
  std::string basePath_;
  std::string scheme_;
  std::string localServer_;
};
