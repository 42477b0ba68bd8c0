// The status bar plugin: shows and hides the status bar, chooses its text style,
// lets the web view extend under the status bar (overlay) or start below it, and
// colours a background strip behind it. It keeps the web view's frame in step with
// the status bar and tells script about visibility changes and status bar taps.
//
// Actions: _ready (keeps its callback: the visibility at once, then every
// visibility change as a boolean and every tap as {"type": "tap"}),
// overlaysWebView, styleDefault, styleLightContent, styleBlackTranslucent,
// styleBlackOpaque, backgroundColorByName, backgroundColorByHexString, hide, show.
//
// Preferences: StatusBarBackgroundColor, StatusBarStyle, StatusBarDefaultScrollToTop
// (at start) and StatusBarOverlaysWebView (applied at _ready).
//
// The plugin works in the view of the view controller that shows the web view:
// the LMRViewController itself when it is a window-model controller, otherwise the
// controller whose view holds the web view.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/LMRPlugin.h"
#include "platform/uikit/Geometry.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/ScrollView.h"
#include "platform/uikit/ViewController.h"

class LMRStatusBar : public LMRPlugin, public lumora::ui::ScrollViewDelegate {
 public:
  ~LMRStatusBar() override;

  void pluginInitialize() override;
  // The page is reloaded or navigated: no events until script calls _ready again.
  void onReset() override;

  // Actions.
  void _ready(const LMRInvokedUrlCommand& command);
  void overlaysWebView(const LMRInvokedUrlCommand& command);
  void styleDefault(const LMRInvokedUrlCommand& command);
  void styleLightContent(const LMRInvokedUrlCommand& command);
  void styleBlackTranslucent(const LMRInvokedUrlCommand& command);
  void styleBlackOpaque(const LMRInvokedUrlCommand& command);
  void backgroundColorByName(const LMRInvokedUrlCommand& command);
  void backgroundColorByHexString(const LMRInvokedUrlCommand& command);
  void hide(const LMRInvokedUrlCommand& command);
  void show(const LMRInvokedUrlCommand& command);

  // Operations.
  bool statusBarOverlaysWebView() const { return statusBarOverlaysWebView_; }
  void setStatusBarOverlaysWebView(bool overlays);
  // By name, without case: "default", "lightcontent", "blacktranslucent",
  // "blackopaque"; other names change nothing.
  void setStatusBarStyle(std::string_view name);
  // Stores and applies a "#RRGGBB" colour (no length test).
  void setStatusBarBackgroundColor(std::string_view hexText);
  void initializeStatusBarBackgroundView();
  void resizeWebView();
  void resizeStatusBarBackgroundView();
  void statusBarDidChangeFrame(const lumora::Notification& notification);
  void lumoraViewWillAppear(const lumora::Notification& notification);

  // The tap catcher's question: a status bar tap becomes a tap event, and the
  // catcher never scrolls.
  bool scrollViewShouldScrollToTop(lumora::ui::ScrollView& scrollView) override;

  bool statusBarVisible() const { return statusBarVisible_; }
  bool uiviewControllerBasedStatusBarAppearance() const { return uiviewControllerBasedStatusBarAppearance_; }
  const std::shared_ptr<lumora::ui::View>& statusBarBackgroundView() const { return statusBarBackgroundView_; }
  const std::optional<lumora::ui::Color>& statusBarBackgroundColor() const { return statusBarBackgroundColor_; }
  const std::optional<std::string>& eventsCallbackId() const { return eventsCallbackId_; }
  const std::shared_ptr<lumora::ui::ScrollView>& tapCatcher() const { return tapCatcher_; }

  // ---- The rules, as functions of their inputs ----

  // The web view's frame in a window of `window` bounds under a status bar of
  // `statusBarHeight` (0 when hidden), given the web view's top safe-area inset
  // when it covers the window and whether the system version is below 11.
  static lumora::ui::Rect webViewFrame(const lumora::ui::Rect& window, double statusBarHeight,
                                       double topSafeAreaInset, bool overlays, bool systemBelow11);
  // The strip's frame: the status bar's, moved to the top in upside-down portrait
  // when the status bar reports itself at the bottom of the window.
  static lumora::ui::Rect backgroundViewFrame(const lumora::ui::Rect& statusBarFrame,
                                              lumora::ui::InterfaceOrientation orientation, double windowHeight);
  // "#" and hexadecimal digits: the colour of the number's lowest 24 bits. With
  // `checkLength`, texts of 6 characters or fewer give nothing; texts without "#"
  // give nothing, and a "#" followed by no digit reads the number 0: black.
  static std::optional<lumora::ui::Color> colorFromHexString(std::string_view text, bool checkLength);
  // The platform colour "<name>Color" (red gives redColor), when there is one.
  static std::optional<lumora::ui::Color> colorByName(std::string_view name);
  // The style of a style name (any case); nothing for other names.
  static std::optional<lumora::ui::StatusBarStyle> styleNamed(std::string_view name);
  // Numeric comparison of dotted versions ("9.3" < "11.0" < "11.0.1").
  static int compareVersions(std::string_view a, std::string_view b);

 private:
  std::shared_ptr<lumora::ui::ViewController> hostController() const;
  std::shared_ptr<lumora::ui::View> hostView() const;
  void applyStyle(lumora::ui::StatusBarStyle style);
  void refreshStatusBarAppearance();
  void setStatusBarHidden(bool hidden);
  void sendEvent(const std::shared_ptr<LMRPluginResult>& result);
  void statusBarStateChanged();
  std::weak_ptr<LMRStatusBar> weakSelf();
  std::optional<lumora::Value> setting(std::string_view key) const;
  lumora::ui::Rect windowBounds() const;

  bool statusBarOverlaysWebView_ = true;
  bool statusBarVisible_ = true;
  bool uiviewControllerBasedStatusBarAppearance_ = true;
  bool scrollsWebViewToTop_ = false;
  std::shared_ptr<lumora::ui::View> statusBarBackgroundView_;
  std::optional<lumora::ui::Color> statusBarBackgroundColor_;
  std::optional<std::string> eventsCallbackId_;
  std::shared_ptr<lumora::ui::ScrollView> tapCatcher_;
  std::uint64_t statusBarObserver_ = 0;
  std::vector<std::uint64_t> notificationTokens_;
  bool lastStatusBarHidden_ = false;
};
