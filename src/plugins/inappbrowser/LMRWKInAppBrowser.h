// The in-app browser plugin: opens a URL in a second web view over the app (any
// target but "_self" and "_system"), in the app's own web view ("_self") or in
// another application ("_system"), and reports the browser's life to script as
// events on the `open` command's callback: "loadstart", "loadstop", "loaderror",
// "beforeload", "message" and finally "exit". It also runs script and adds style
// sheets in the browser's page, answering through the page.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bridge/LMRPlugin.h"
#include "platform/uikit/Window.h"
#include "platform/webkit/NavigationDelegate.h"
#include "platform/webkit/ScriptMessageHandler.h"
#include "plugins/inappbrowser/LMRInAppBrowserOptions.h"
#include "plugins/inappbrowser/LMRWKInAppBrowserViewController.h"

// Fixed text.
// The web host of the application store; URLs on it always open in the system.
inline constexpr const char* kLMRInAppBrowserAppStoreHost = "apps.apple.com";

class LMRWKInAppBrowser : public LMRPlugin {
 public:
  // The most recently initialised browser plugin.
  static std::shared_ptr<LMRWKInAppBrowser> getInstance();
  ~LMRWKInAppBrowser() override;

  void pluginInitialize() override;
  // The app's page navigates: the browser closes.
  void onReset() override;

  // Actions.
  void open(const LMRInvokedUrlCommand& command);
  void close(const LMRInvokedUrlCommand& command);
  void show(const LMRInvokedUrlCommand& command);
  void hide(const LMRInvokedUrlCommand& command);
  void loadAfterBeforeload(const LMRInvokedUrlCommand& command);
  void injectScriptCode(const LMRInvokedUrlCommand& command);
  void injectScriptFile(const LMRInvokedUrlCommand& command);
  void injectStyleCode(const LMRInvokedUrlCommand& command);
  void injectStyleFile(const LMRInvokedUrlCommand& command);

  // Called by the browser's screen.
  void didStartProvisionalNavigation(lumora::webkit::WebView& webView);
  void decidePolicyForNavigationAction(lumora::webkit::WebView& webView,
                                       const lumora::webkit::NavigationAction& action,
                                       lumora::webkit::NavigationDelegate::DecisionHandler decisionHandler);
  void didFinishNavigation(lumora::webkit::WebView& webView);
  void didFailNavigation(lumora::webkit::WebView& webView, const lumora::webkit::Error& error);
  void didReceiveScriptMessage(lumora::webkit::UserContentController& controller,
                               const lumora::webkit::ScriptMessage& message);
  // The browser has gone: "exit" is sent and everything is dropped.
  void browserExit();

  // State, for the screen and tests.
  const std::shared_ptr<LMRWKInAppBrowserViewController>& inAppBrowserViewController() const {
    return inAppBrowserViewController_;
  }
  const std::optional<std::string>& callbackId() const { return callbackId_; }
  const std::string& beforeload() const { return beforeload_; }
  bool waitForBeforeload() const { return waitForBeforeload_; }
  const std::shared_ptr<lumora::ui::Window>& tmpWindow() const { return tmpWindow_; }

  // Runs `source` in the browser's page, wrapped by `wrapper` (one "%@" for the
  // source as a JSON string literal) when given. With `answerTo`, the evaluation's own
  // value is the injection's answer (the text the answer function would have posted)
  // and goes to that callback id.
  void injectDeferredObject(const std::string& source, const std::optional<std::string>& wrapper,
                            const std::optional<std::string>& answerTo = std::nullopt);
  // Whether a callback id may name an injection answer ("InAppBrowser" and 1 to 10 digits).
  static bool isValidCallbackId(const std::string& callbackId);
  static bool isSystemScheme(const std::string& scheme);

 private:
  void openInInAppBrowser(const lumora::URL& url, const std::string& options);
  void openInSystem(const lumora::URL& url);
  void showBrowser(bool animated);
  void closeBrowser();
  void sendEvent(lumora::Value event, LMRCommandStatus status = LMRCommandStatusOK, bool keep = true);
  void inject(const LMRInvokedUrlCommand& command, const char* callbackWrapper, const char* plainWrapper);
  void reply(const std::shared_ptr<const LMRPluginResult>& result, const std::optional<std::string>& callbackId);
  // The command's callback id when an injection's answer can go to it (one the answer
  // can be checked against), nothing otherwise.
  static std::optional<std::string> answerableCallbackId(const LMRInvokedUrlCommand& command);
  // Answers an injection from what its page gave (`d` of the answer function; null
  // when it gave nothing).
  void answerInjection(const std::string& callbackId, const lumora::Value& d);

  std::shared_ptr<LMRWKInAppBrowserViewController> inAppBrowserViewController_;
  std::optional<std::string> callbackId_;
  // The open command's answer: the stream of browser events, ended by "exit".
  LMRReply events_;
  std::string beforeload_;
  bool waitForBeforeload_ = false;
  std::shared_ptr<lumora::ui::Window> tmpWindow_;
};
