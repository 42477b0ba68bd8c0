// The in-app browser's screen: its own web view, a toolbar with close, back and
// forward buttons, an address label and a loading indicator, laid out from the
// browser options. It forwards its web view's navigation events and the page's
// "lumora_iab" messages to the plugin and tells it when the browser has gone.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bridge/LMRScreenOrientationDelegate.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/ActivityIndicator.h"
#include "platform/uikit/BarButtonItem.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/Toolbar.h"
#include "platform/uikit/ViewController.h"
#include "platform/webkit/NavigationDelegate.h"
#include "platform/webkit/ScriptMessageHandler.h"
#include "platform/webkit/WebView.h"
#include "plugins/inappbrowser/LMRInAppBrowserOptions.h"
#include "plugins/inappbrowser/LMRWKInAppBrowserUIDelegate.h"

class LMRWKInAppBrowser;

// Fixed text: pages post to webkit.messageHandlers.lumora_iab.
// The name of the message handler pages of the browser post to.
inline constexpr const char* kLMRInAppBrowserMessageHandler = "lumora_iab";

class LMRWKInAppBrowserViewController : public lumora::ui::ViewController,
                                        public LMRScreenOrientationDelegate,
                                        public lumora::webkit::NavigationDelegate,
                                        public lumora::webkit::ScriptMessageHandler,
                                        public lumora::ui::AdaptivePresentationControllerDelegate {
  struct Passkey {};

 public:
  // Layout, in points.
  static constexpr double kToolbarHeight = 44;
  static constexpr double kLocationBarHeight = 21;
  static constexpr double kFooterHeight = kToolbarHeight + kLocationBarHeight;
  static constexpr double kLabelInset = 5;
  static constexpr double kSpinnerSize = 20;
  static constexpr double kNavigationSpace = 20;

  // Stores the options and settings, makes the dialog presenter and builds the views.
  static std::shared_ptr<LMRWKInAppBrowserViewController> initWithBrowserOptions(
      const LMRInAppBrowserOptions& browserOptions, const lumora::Value& settings);
  explicit LMRWKInAppBrowserViewController(Passkey);
  ~LMRWKInAppBrowserViewController() override;

  const LMRInAppBrowserOptions& browserOptions() const { return browserOptions_; }
  const lumora::Value& settings() const { return settings_; }
  // The raw settings value under the lower-cased key.
  std::optional<lumora::Value> settingForKey(const std::string& key) const;

  std::shared_ptr<lumora::webkit::WebView> webView() const { return webView_; }
  void setWebView(std::shared_ptr<lumora::webkit::WebView> webView) { webView_ = std::move(webView); }
  std::shared_ptr<lumora::webkit::WebViewConfiguration> configuration() const { return configuration_; }
  void setConfiguration(std::shared_ptr<lumora::webkit::WebViewConfiguration> c) { configuration_ = std::move(c); }
  const std::optional<lumora::URL>& currentURL() const { return currentURL_; }
  const std::shared_ptr<lumora::ui::Toolbar>& toolbar() const { return toolbar_; }
  const std::shared_ptr<lumora::ui::Label>& addressLabel() const { return addressLabel_; }
  const std::shared_ptr<lumora::ui::ActivityIndicator>& spinner() const { return spinner_; }
  const std::shared_ptr<lumora::ui::BarButtonItem>& closeButton() const { return closeButton_; }
  const std::shared_ptr<lumora::ui::BarButtonItem>& backButton() const { return backButton_; }
  const std::shared_ptr<lumora::ui::BarButtonItem>& forwardButton() const { return forwardButton_; }
  const std::shared_ptr<LMRWKInAppBrowserUIDelegate>& webViewUIDelegate() const { return webViewUIDelegate_; }

  std::shared_ptr<LMRWKInAppBrowser> navigationDelegate() const { return navigationDelegate_.lock(); }
  void setNavigationDelegate(const std::shared_ptr<LMRWKInAppBrowser>& plugin) { navigationDelegate_ = plugin; }
  std::shared_ptr<LMRScreenOrientationDelegate> orientationDelegate() const { return orientationDelegate_.lock(); }
  void setOrientationDelegate(std::weak_ptr<LMRScreenOrientationDelegate> d) { orientationDelegate_ = std::move(d); }

  // Layout changes (nothing happens when the part is already as asked).
  void showLocationBar(bool show);
  void showToolBar(bool show, const std::string& toolbarPosition);
  // Replaces the close button at `index` of the toolbar's items: titled, or the
  // system Done item without a title; tinted with the colour or the default blue.
  void setCloseButtonTitle(const std::optional<std::string>& title, const std::optional<std::string>& colorString,
                           std::size_t index);

  // A file URL loads with read access to that file only; others as a plain request.
  void navigateTo(const lumora::URL& url);
  void goBack();
  void goForward();
  // Ends the browser: it is dismissed at the next turn of the main loop and the
  // plugin hears browserExit once it has gone (at once when it is not shown).
  void close();

  // Places the toolbar and web view below the status bar; repeated runs keep the
  // web view's height.
  void rePositionViews();
  double getStatusBarOffset() const;
  void setWebViewFrame(const lumora::ui::Rect& frame);
  // "#RRGGBB" (the first character is skipped, the rest read as one hex number).
  static lumora::ui::Color colorFromHexString(const std::string& hexString);

  // The process-wide values all browser screens share.
  static bool isExiting();
  static double lastStatusBarHeight();
  static void resetSharedState();

  // Screen.
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewWillTransitionToSize(lumora::ui::Size size, lumora::ui::TransitionCoordinator& coordinator) override;
  lumora::ui::StatusBarStyle preferredStatusBarStyle() const override;
  bool prefersStatusBarHidden() const override { return false; }
  unsigned supportedInterfaceOrientations() const override;
  bool shouldAutorotate() const override;
  void presentationControllerWillDismiss(lumora::ui::ViewController& presented) override;

  // Web view.
  void decidePolicyForNavigationAction(lumora::webkit::WebView& webView,
                                       const lumora::webkit::NavigationAction& action,
                                       DecisionHandler decisionHandler) override;
  void didStartProvisionalNavigation(lumora::webkit::WebView& webView) override;
  void didFinishNavigation(lumora::webkit::WebView& webView) override;
  void didFailProvisionalNavigation(lumora::webkit::WebView& webView, const lumora::webkit::Error& error) override;
  void didFailNavigation(lumora::webkit::WebView& webView, const lumora::webkit::Error& error) override;
  void didReceiveScriptMessage(lumora::webkit::UserContentController& controller,
                               const lumora::webkit::ScriptMessage& message) override;

 private:
  void createViews();
  void updateButtons();
  void failed(lumora::webkit::WebView& webView, const lumora::webkit::Error& error, const char* what);
  std::shared_ptr<lumora::ui::BarButtonItem> makeCloseButton(const std::optional<std::string>& title);
  std::shared_ptr<lumora::ui::ViewController> presenter() const;

  LMRInAppBrowserOptions browserOptions_;
  lumora::Value settings_;
  std::optional<lumora::URL> currentURL_;
  std::shared_ptr<lumora::webkit::WebView> webView_;
  std::shared_ptr<lumora::webkit::WebViewConfiguration> configuration_;
  std::shared_ptr<lumora::ui::BarButtonItem> closeButton_, backButton_, forwardButton_;
  std::shared_ptr<lumora::ui::Label> addressLabel_;
  std::shared_ptr<lumora::ui::ActivityIndicator> spinner_;
  std::shared_ptr<lumora::ui::Toolbar> toolbar_;
  std::shared_ptr<LMRWKInAppBrowserUIDelegate> webViewUIDelegate_;
  std::weak_ptr<LMRScreenOrientationDelegate> orientationDelegate_;
  std::weak_ptr<LMRWKInAppBrowser> navigationDelegate_;
};
