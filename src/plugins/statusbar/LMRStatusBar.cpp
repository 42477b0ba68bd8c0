/*
 * Controls the status bar for the page: its visibility, text style, background colour and whether
 * the web view runs beneath it. Start-up reads the settings, registers observers and puts a scroll
 * view behind the host view to notice status bar taps. Page calls and system notifications then
 * end in the same few steps: change the bar through the host controller or the application, then
 * recompute the web view's frame from the window and the bar's current height. Events reach the
 * page only after it has called _ready, over the callback id kept from that call.
 */
#include "plugins/statusbar/LMRStatusBar.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "bridge/LMRSettings.h"
#include "bridge/LMRViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"
#include "plugins/statusbar/LMRViewControllerStatusBar.h"

using lumora::Value;
using lumora::ui::Application;
using lumora::ui::Color;
using lumora::ui::InterfaceOrientation;
using lumora::ui::Rect;
using lumora::ui::StatusBarStyle;
using lumora::ui::View;
using lumora::ui::ViewController;

// Only _ready keeps its command's callback id; the other handlers send no result of their own. The
// page learns the outcome of hide and show through the event sent when the observed hidden state
// flips.
LMR_REGISTER_PLUGIN(LMRStatusBar) {
  actions.add("_ready", &LMRStatusBar::_ready);
  actions.add("overlaysWebView", &LMRStatusBar::overlaysWebView);
  actions.add("styleDefault", &LMRStatusBar::styleDefault);
  actions.add("styleLightContent", &LMRStatusBar::styleLightContent);
  actions.add("styleBlackTranslucent", &LMRStatusBar::styleBlackTranslucent);
  actions.add("styleBlackOpaque", &LMRStatusBar::styleBlackOpaque);
  actions.add("backgroundColorByName", &LMRStatusBar::backgroundColorByName);
  actions.add("backgroundColorByHexString", &LMRStatusBar::backgroundColorByHexString);
  actions.add("hide", &LMRStatusBar::hide);
  actions.add("show", &LMRStatusBar::show);
}

namespace {

// Wait before layout follows a status bar frame change or a view about to appear, so that it runs
// in a later main-loop turn, not inside the notification.
constexpr double kLayoutDelay = 0.1;

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// ---- Rules ----

Rect LMRStatusBar::webViewFrame(const Rect& window, double statusBarHeight, double topSafeAreaInset, bool overlays,
                                bool systemBelow11) {
  // Without overlay the web view starts right under the bar: a 390x844 window with a 47-point bar
  // gives y 47 and height 797.
  double h = statusBarHeight;
  double top = h;
  if (overlays) {
    if (systemBelow11) {
      // Only the part of the bar beyond 20 points pushes the view down: a height of 40 gives top
      // 20, while 20 or a hidden bar's 0 gives top 0.
      top = h >= 20 ? h - 20 : 0;
    } else {
      // The inset is compared in single precision, as the layout system keeps it.
      float s = static_cast<float>(topSafeAreaInset);
      top = 0;
      // With an inset of 20, a bar of 40 gives top 20 and a bar of 20 gives top 0. An inset of
      // exactly 40 gives 20, where the subtraction would give 0 for a 40-point bar. A zero inset,
      // or one larger than the bar, leaves the view at the window's top.
      if (h >= s && s > 0) top = s == 40.0f ? 20 : h - s;
    }
  }
  // Height is reduced by the same amount as the top moves, so the bottom edge stays at the
  // window's bottom. This relies on a window rectangle that starts at y 0.
  return Rect(window.minX(), top, window.width(), window.height() - top);
}

Rect LMRStatusBar::backgroundViewFrame(const Rect& statusBarFrame, InterfaceOrientation orientation,
                                       double windowHeight) {
  Rect frame = statusBarFrame;
  // Upside down, the bar's frame can be reported at the far end of the window; when its lower edge
  // equals the window height, the background is moved to y 0, where the view's own top is.
  if (orientation == InterfaceOrientation::PortraitUpsideDown && frame.maxY() == windowHeight) frame.origin.y = 0;
  return frame;
}

std::optional<Color> LMRStatusBar::colorFromHexString(std::string_view text, bool checkLength) {
  if (text.empty() || text.front() != '#') return std::nullopt;
  // With the check on, at least seven characters are needed, as in "#FF8000". Without it shorter
  // text is still read as one plain number, so "#FFF" is 0x000FFF: red 0, green 15, blue 255.
  if (checkLength && text.size() <= 6) return std::nullopt;
  std::string_view digits = text.substr(1);
  // An optional 0x after the hash sign is skipped, so "#0xFF8000" equals "#FF8000". More than two
  // characters are required so that a bare "0x" is not emptied.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
  // Reading stops at the first character that is not a hex digit; anything after it is ignored.
  std::size_t count = 0;
  while (count < digits.size() && isHexDigit(digits[count])) ++count;
  // Text with no digits after the hash sign reads as the number 0: black.
  std::uint32_t number = 0;
  if (count > 0) {
    auto [end, error] = std::from_chars(digits.data(), digits.data() + count, number, 16);
    // from_chars leaves the number untouched on overflow, which would give black. More than 32
    // bits' worth of digits therefore becomes the largest value, which comes out white.
    if (error == std::errc::result_out_of_range) number = std::numeric_limits<std::uint32_t>::max();
  }
  // Only the low 24 bits count, and the colour is always opaque: "#80FF0000" gives plain red, its
  // leading 80 being dropped.
  return Color{((number >> 16) & 0xFF) / 255.0, ((number >> 8) & 0xFF) / 255.0, (number & 0xFF) / 255.0, 1.0};
}

// The colour is looked up with "Color" appended, so "red" asks for "redColor".
std::optional<Color> LMRStatusBar::colorByName(std::string_view name) {
  return Color::named(std::string(name) + "Color");
}

// Case is ignored, and three of the names share the light style. An unknown name gives no value,
// which leaves the current style alone.
std::optional<StatusBarStyle> LMRStatusBar::styleNamed(std::string_view name) {
  std::string lower = lmr_lowercase(name);
  if (lower == "default") return StatusBarStyle::DarkContent;
  if (lower == "lightcontent" || lower == "blacktranslucent" || lower == "blackopaque") {
    return StatusBarStyle::LightContent;
  }
  return std::nullopt;
}

// Compares part by part as numbers, so "9.3" is below "11.0" although it sorts after it as text. A
// version that runs out of parts continues with zeros, making "11" equal to "11.0".
int LMRStatusBar::compareVersions(std::string_view a, std::string_view b) {
  auto next = [](std::string_view& text) {
    unsigned long long part = 0;
    std::size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      part = part * 10 + static_cast<unsigned>(text[i] - '0');
      // Capping after every digit keeps the next multiplication by ten far from overflowing,
      // however long the part is.
      if (part > 1000000000ULL) part = 1000000000ULL;
      ++i;
    }
    // Anything between the digits and the next dot is skipped, so "11b2.1" reads as 11, then 1.
    // Each call consumes text, which is what ends the loop below.
    std::size_t dot = text.find('.', i);
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    return part;
  };
  while (!a.empty() || !b.empty()) {
    auto x = next(a), y = next(b);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// ---- Life cycle ----

LMRStatusBar::~LMRStatusBar() {
  // The application and the notification centre outlive the plugin, so its registrations are
  // withdrawn here.
  if (statusBarObserver_) Application::sharedApplication().removeStatusBarObserver(statusBarObserver_);
  for (std::uint64_t token : notificationTokens_) lumora::NotificationCenter::defaultCenter().removeObserver(token);
}

// Needs the plugin to be owned by a shared_ptr already, so it cannot be used from the constructor.
// Callbacks capture this weak pointer so that a pending one neither keeps the plugin alive nor
// touches it after destruction.
std::weak_ptr<LMRStatusBar> LMRStatusBar::weakSelf() {
  return std::static_pointer_cast<LMRStatusBar>(shared_from_this());
}

std::optional<Value> LMRStatusBar::setting(std::string_view key) const {
  auto delegate = commandDelegate();
  if (!delegate) return std::nullopt;
  return lumoraSettingForKey(delegate->settings(), key);
}

void LMRStatusBar::pluginInitialize() {
  Application& app = Application::sharedApplication();

  Value appearance;
  if (auto bundle = lumora::Bundle::mainBundle()) {
    appearance = bundle->objectForInfoDictionaryKey("UIViewControllerBasedStatusBarAppearance");
  }
  // A missing Info.plist key counts as true. The flag decides whether style and visibility go
  // through the view controller or straight to the application.
  uiviewControllerBasedStatusBarAppearance_ = appearance.is_null() || lmr_boolValue(appearance);

  std::weak_ptr<LMRStatusBar> weak = weakSelf();
  // Recorded before the observer is added, so the first notification is compared with a real
  // state.
  lastStatusBarHidden_ = app.isStatusBarHidden();
  statusBarObserver_ = app.addStatusBarObserver([weak] {
    if (auto self = weak.lock()) self->statusBarStateChanged();
  });
  auto& center = lumora::NotificationCenter::defaultCenter();
  notificationTokens_.push_back(center.addObserver(
      this, lumora::ui::kApplicationDidChangeStatusBarFrameNotification, nullptr,
      [weak](const lumora::Notification& n) {
        if (auto self = weak.lock()) self->statusBarDidChangeFrame(n);
      }));
  notificationTokens_.push_back(
      center.addObserver(this, LMRViewWillAppearNotification, nullptr, [weak](const lumora::Notification& n) {
        if (auto self = weak.lock()) self->lumoraViewWillAppear(n);
      }));

  // Assigned directly, not through the setter, so nothing is laid out yet. The
  // StatusBarOverlaysWebView setting is applied later, in _ready.
  statusBarOverlaysWebView_ = true;
  // Created before the colour setting is read, so that the colour can be applied to it. It is not
  // attached to a parent here, because overlay mode shows no background.
  initializeStatusBarBackgroundView();
  auto view = hostView();
  if (view) view->setAutoresizesSubviews(true);

  if (auto color = setting("StatusBarBackgroundColor"); color && color->is_string()) {
    setStatusBarBackgroundColor(color->get<std::string>());
  }
  if (auto style = setting("StatusBarStyle"); style && style->is_string()) {
    const std::string& name = style->get_ref<const std::string&>();
    if (name == "blacktranslucent" || name == "blackopaque") {
      lumora::logf("{} is deprecated and will be removed in next major release, use lightcontent", name);
    }
    setStatusBarStyle(name);
  }

  auto scrollToTop = setting("StatusBarDefaultScrollToTop");
  scrollsWebViewToTop_ = scrollToTop && lmr_boolValue(*scrollToTop);
  // A web view that is itself a scroll view takes the preference directly; for others the tap
  // handler scrolls by script.
  if (auto scroll = std::dynamic_pointer_cast<lumora::ui::ScrollView>(webView())) {
    scroll->setScrollsToTop(scrollsWebViewToTop_);
  }

  if (view) {
    Rect screen = lumora::ui::Screen::mainScreen().bounds();
    tapCatcher_ = std::make_shared<lumora::ui::ScrollView>(screen);
    tapCatcher_->setDelegate(std::static_pointer_cast<lumora::ui::ScrollViewDelegate>(weak.lock()));
    tapCatcher_->setScrollsToTop(true);
    view->addSubview(tapCatcher_);
    view->sendSubviewToBack(tapCatcher_);
    // The content is two screens high and scrolled down by one: on an 844-point screen, 1688 high
    // with offset 844. A scroll view already at its top has nothing to scroll to, so the offset is
    // what makes a status bar tap reach the delegate.
    tapCatcher_->setContentSize({screen.width(), screen.height() * 2});
    tapCatcher_->setContentOffset({0, screen.height()});
  }

  statusBarVisible_ = !app.isStatusBarHidden();
}

// The callback id belongs to the page being left; events are dropped until the next page calls
// _ready.
void LMRStatusBar::onReset() { eventsCallbackId_.reset(); }

// ---- Where the plugin works ----

std::shared_ptr<ViewController> LMRStatusBar::hostController() const {
  // The plugin's view controller when its (loaded) view holds the web view;
  // otherwise the controller whose view holds the web view.
  auto web = webView();
  if (auto controller = viewController()) {
    if (auto* ui = dynamic_cast<ViewController*>(controller.get())) {
      // Uses viewIfLoaded so that merely asking for the host does not force the view to load.
      auto view = ui->viewIfLoaded();
      if (view && (!web || web->isDescendantOf(*view))) return ui->weak_from_this().lock();
    }
  }
  // Climbs from the web view's parent and stops at the nearest ancestor whose layout delegate is a
  // view controller.
  for (auto view = web ? web->superview() : nullptr; view; view = view->superview()) {
    if (auto* ui = dynamic_cast<ViewController*>(view->layoutDelegate())) return ui->weak_from_this().lock();
  }
  return nullptr;
}

std::shared_ptr<View> LMRStatusBar::hostView() const {
  if (auto controller = hostController()) return controller->view();
  auto web = webView();
  return web ? web->superview() : nullptr;
}

// ---- Events ----

void LMRStatusBar::sendEvent(const std::shared_ptr<LMRPluginResult>& result) {
  if (!eventsCallbackId_) return;
  // One callback id serves many events, so each result must ask for it to be kept; otherwise the
  // first event would end the channel.
  result->setKeepCallback(true);
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, eventsCallbackId_);
}

void LMRStatusBar::statusBarStateChanged() {
  bool hidden = Application::sharedApplication().isStatusBarHidden();
  // Observers may fire without a change in visibility; only a real flip is sent. The page receives
  // true for visible, the reverse of the stored flag.
  if (hidden == lastStatusBarHidden_) return;
  lastStatusBarHidden_ = hidden;
  sendEvent(LMRPluginResult::messageAsBool(LMRCommandStatusOK, !hidden));
}

bool LMRStatusBar::scrollViewShouldScrollToTop(lumora::ui::ScrollView& scrollView) {
  // Other scroll views keep their normal behaviour.
  if (&scrollView != tapCatcher_.get()) return true;
  sendEvent(LMRPluginResult::messageAsDictionary(LMRCommandStatusOK, Value{{"type", "tap"}}));
  // WebKit scrolls its pages itself: a web view that is no scroll view of the
  // window model is scrolled by script when the preference asks for it.
  if (scrollsWebViewToTop_ && !std::dynamic_pointer_cast<lumora::ui::ScrollView>(webView())) {
    if (auto delegate = commandDelegate()) delegate->evalJs("window.scrollTo(0, 0);");
  }
  // Refusing the scroll keeps the catcher at its offset, so the next tap is noticed too.
  return false;
}

void LMRStatusBar::_ready(const LMRInvokedUrlCommand& command) {
  eventsCallbackId_ = command.callbackId();
  sendEvent(LMRPluginResult::messageAsBool(LMRCommandStatusOK, !Application::sharedApplication().isStatusBarHidden()));
  if (auto overlays = setting("StatusBarOverlaysWebView")) {
    setStatusBarOverlaysWebView(lmr_boolValue(*overlays));
    // The setter returns early when overlay was already on, as it is after start-up, so the layout
    // is done here. When the setting turns overlay off, the setter has already resized.
    if (statusBarOverlaysWebView_) resizeWebView();
  }
}

// ---- Overlay and layout ----

void LMRStatusBar::overlaysWebView(const LMRInvokedUrlCommand& command) {
  Value value = command.argumentAtIndex(0);
  bool overlays = true;  // anything that is not a number
  if (value.is_boolean()) {
    overlays = value.get<bool>();
  } else if (value.is_number()) {
    overlays = value.get<double>() != 0;
  }
  setStatusBarOverlaysWebView(overlays);
}

// The flag must change before resizeWebView, which reads it to choose the frame.
void LMRStatusBar::setStatusBarOverlaysWebView(bool overlays) {
  if (overlays == statusBarOverlaysWebView_) return;
  statusBarOverlaysWebView_ = overlays;
  resizeWebView();
  if (overlays) {
    if (statusBarBackgroundView_) statusBarBackgroundView_->removeFromSuperview();
  } else {
    // Builds a new background with the bar's present frame, then adds it last to the web view's
    // parent so that it lies above the web view.
    initializeStatusBarBackgroundView();
    auto web = webView();
    if (auto parent = web ? web->superview() : nullptr) parent->addSubview(statusBarBackgroundView_);
  }
}

Rect LMRStatusBar::windowBounds() const {
  auto controller = hostController();
  auto window = controller ? controller->window() : nullptr;
  if (!window) {
    auto view = hostView();
    window = view ? view->window() : nullptr;
  }
  Rect bounds = window ? window->bounds() : Rect();
  // Falls back to the screen when there is no window or its bounds are still all zero, so layout
  // never starts from an empty rectangle.
  if (bounds == Rect()) bounds = lumora::ui::Screen::mainScreen().bounds();
  return bounds;
}

void LMRStatusBar::initializeStatusBarBackgroundView() {
  Application& app = Application::sharedApplication();
  Rect frame = backgroundViewFrame(app.statusBarFrame(), app.statusBarOrientation(), windowBounds().height());
  // The old view is detached before being replaced, or it would stay on screen with nothing left
  // here to remove it.
  if (statusBarBackgroundView_) statusBarBackgroundView_->removeFromSuperview();
  statusBarBackgroundView_ = std::make_shared<View>(frame);
  statusBarBackgroundView_->setBackgroundColor(statusBarBackgroundColor_);
  // Stretches with its parent's width and stays at the top, keeping its height.
  statusBarBackgroundView_->setAutoresizingMask(lumora::ui::FlexibleWidth | lumora::ui::FlexibleBottomMargin);
  statusBarBackgroundView_->setAutoresizesSubviews(true);
}

// Works from the window each time, never from the web view's previous frame, so repeated calls do
// not add up offsets.
void LMRStatusBar::resizeWebView() {
  Rect window = windowBounds();
  if (auto view = hostView()) view->setFrame(window);
  auto web = webView();
  if (!web) return;
  // The web view fills the window first because its safe area inset depends on where it lies; read
  // at an already lowered position, the top inset could be too small.
  web->setFrame(window);
  double height = Application::sharedApplication().statusBarFrame().height();
  bool below11 = compareVersions(lumora::Device::current().systemVersion(), "11.0") < 0;
  web->setFrame(webViewFrame(window, height, web->safeAreaInsets().top, statusBarOverlaysWebView_, below11));
}

void LMRStatusBar::resizeStatusBarBackgroundView() {
  if (!statusBarBackgroundView_) return;
  Rect frame = statusBarBackgroundView_->frame();
  // Only the size follows the bar; the origin chosen when the view was made is kept.
  frame.size = Application::sharedApplication().statusBarFrame().size;
  statusBarBackgroundView_->setFrame(frame);
}

void LMRStatusBar::statusBarDidChangeFrame(const lumora::Notification&) {
  std::weak_ptr<LMRStatusBar> weak = weakSelf();
  lumora::dispatch::mainAfter(kLayoutDelay, [weak] {
    if (auto self = weak.lock()) {
      self->resizeStatusBarBackgroundView();
      self->resizeWebView();
    }
  });
}

void LMRStatusBar::lumoraViewWillAppear(const lumora::Notification&) {
  std::weak_ptr<LMRStatusBar> weak = weakSelf();
  lumora::dispatch::mainAfter(kLayoutDelay, [weak] {
    if (auto self = weak.lock()) self->resizeWebView();
  });
}

// ---- Style ----

void LMRStatusBar::refreshStatusBarAppearance() {
  if (auto controller = hostController()) controller->setNeedsStatusBarAppearanceUpdate();
}

// When controllers decide, the style is stored on the host controller first and the refresh then
// makes the system ask for it again. With no host controller, nothing changes in that mode.
void LMRStatusBar::applyStyle(StatusBarStyle style) {
  if (uiviewControllerBasedStatusBarAppearance_) {
    if (auto controller = hostController()) setSb_statusBarStyle(*controller, static_cast<int>(style));
    refreshStatusBarAppearance();
  } else {
    Application::sharedApplication().setStatusBarStyle(style);
  }
}

void LMRStatusBar::setStatusBarStyle(std::string_view name) {
  if (auto style = styleNamed(name)) applyStyle(*style);
}

void LMRStatusBar::styleDefault(const LMRInvokedUrlCommand&) { applyStyle(StatusBarStyle::DarkContent); }
void LMRStatusBar::styleLightContent(const LMRInvokedUrlCommand&) { applyStyle(StatusBarStyle::LightContent); }
void LMRStatusBar::styleBlackTranslucent(const LMRInvokedUrlCommand&) { applyStyle(StatusBarStyle::LightContent); }
void LMRStatusBar::styleBlackOpaque(const LMRInvokedUrlCommand&) { applyStyle(StatusBarStyle::LightContent); }

// ---- Colours ----

void LMRStatusBar::setStatusBarBackgroundColor(std::string_view hexText) {
  auto color = colorFromHexString(hexText, false);
  if (!color) return;
  statusBarBackgroundColor_ = color;
  if (statusBarBackgroundView_) statusBarBackgroundView_->setBackgroundColor(color);
}

void LMRStatusBar::backgroundColorByName(const LMRInvokedUrlCommand& command) {
  Value name = command.argumentAtIndex(0, "black", LMRArgumentKind::String);
  auto color = colorByName(name.get<std::string>());
  if (color && statusBarBackgroundView_) statusBarBackgroundView_->setBackgroundColor(color);
}

void LMRStatusBar::backgroundColorByHexString(const LMRInvokedUrlCommand& command) {
  Value text = command.argumentAtIndex(0, "#000000", LMRArgumentKind::String);
  auto color = colorFromHexString(text.get<std::string>(), true);
  if (!color) return;
  statusBarBackgroundColor_ = color;
  if (statusBarBackgroundView_) statusBarBackgroundView_->setBackgroundColor(color);
}

// ---- Visibility ----

void LMRStatusBar::setStatusBarHidden(bool hidden) {
  if (uiviewControllerBasedStatusBarAppearance_) {
    if (auto controller = hostController()) setSb_hideStatusBar(*controller, hidden);
    refreshStatusBarAppearance();
  } else {
    Application::sharedApplication().setStatusBarHidden(hidden);
  }
}

void LMRStatusBar::hide(const LMRInvokedUrlCommand&) {
  statusBarVisible_ = false;
  // Already hidden means no layout is needed.
  if (Application::sharedApplication().isStatusBarHidden()) return;
  setStatusBarHidden(true);
  if (statusBarBackgroundView_) statusBarBackgroundView_->removeFromSuperview();
  // Runs after the bar is hidden because the frame is computed from the bar's current height.
  resizeWebView();
  if (statusBarBackgroundView_) statusBarBackgroundView_->setHidden(true);
}

void LMRStatusBar::show(const LMRInvokedUrlCommand&) {
  statusBarVisible_ = true;
  if (!Application::sharedApplication().isStatusBarHidden()) return;
  setStatusBarHidden(false);
  resizeWebView();
  if (!statusBarOverlaysWebView_) {
    // The bar may have changed size while the background was detached, so its size is brought up
    // to date before it goes back above the web view. In overlay mode it stays detached.
    resizeStatusBarBackgroundView();
    auto web = webView();
    if (auto parent = web ? web->superview() : nullptr) parent->addSubview(statusBarBackgroundView_);
  }
  if (statusBarBackgroundView_) statusBarBackgroundView_->setHidden(false);
}
