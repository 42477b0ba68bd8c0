/*
 * Builds and runs the screen of the in-app browser: a web view with a toolbar, an address label
 * and a spinner, laid out by hand. initWithBrowserOptions() creates everything at once, and
 * showToolBar(), showLocationBar() and rePositionViews() then adjust the frames. Web view
 * callbacks update the bars first and are then passed to the plugin, which the screen reaches
 * through navigationDelegate(). Closing takes several steps: close() or a user's dismissal raises
 * a flag shared by the browser screens, and viewDidDisappear() turns that flag into one
 * browserExit() call.
 */
#include "plugins/inappbrowser/LMRWKInAppBrowserViewController.h"

#include <cstdlib>

#include "bridge/LMRSettings.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Application.h"
#include "plugins/inappbrowser/LMRWKInAppBrowser.h"
#include "webview/LMRWebViewProcessPoolFactory.h"
#include "webview/LMRWebViewWeakScriptMessageHandler.h"

namespace ui = lumora::ui;
namespace webkit = lumora::webkit;
using lumora::Value;

namespace {

// Shared by every browser screen (main thread).
bool gExiting = false;
// The status bar height used by the last rePositionViews(), which needs it to undo the previous
// height correction.
double gLastStatusBarHeight = 0;

// Without a main bundle the key itself is the text, so keys are written as displayable text.
std::string localized(const std::string& key) {
  auto bundle = lumora::Bundle::mainBundle();
  return bundle ? bundle->localizedString(key) : key;
}

// A string is taken as it is, because dump() would put JSON quotes around it; other values become
// their JSON text, so the number 5 gives "5".
std::string text(const Value& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// "16.4" >= "16.4", "17" >= "16.4", "16.3.1" < "16.4".
bool versionAtLeast(const std::string& version, int major, int minor) {
  // The parts are compared as numbers, so "16.10" passes for 16.4 (10 >= 4), which a text
  // comparison would get wrong. For "16.3.1" the second parse stops at the next dot and gives 3;
  // for "17" there is no dot and the minor part is 0. Text without a leading number counts as 0.0.
  char* end = nullptr;
  long a = std::strtol(version.c_str(), &end, 10);
  long b = (end && *end == '.') ? std::strtol(end + 1, nullptr, 10) : 0;
  return a > major || (a == major && b >= minor);
}

// The close button's tint when setCloseButtonTitle() gets no colour.
const ui::Color kDefaultCloseButtonTint{60 / 255.0, 136 / 255.0, 230 / 255.0, 1};

}  // namespace

// Builds no views: createViews() calls shared_from_this(), which works only once a shared_ptr owns
// the object, so that work waits for initWithBrowserOptions().
LMRWKInAppBrowserViewController::LMRWKInAppBrowserViewController(Passkey) {}

LMRWKInAppBrowserViewController::~LMRWKInAppBrowserViewController() = default;

// True from the start of a dismissal until viewDidDisappear() has handled it.
bool LMRWKInAppBrowserViewController::isExiting() { return gExiting; }
double LMRWKInAppBrowserViewController::lastStatusBarHeight() { return gLastStatusBarHeight; }
void LMRWKInAppBrowserViewController::resetSharedState() {
  gExiting = false;
  gLastStatusBarHeight = 0;
}

// The order matters: createViews() reads the options and settings and hands the dialog delegate to
// the web view, so all three are set before it. The delegate points back to the screen weakly, so
// the two don't keep each other alive. The dialog title stays empty when the bundle has no display
// name or it isn't a string.
std::shared_ptr<LMRWKInAppBrowserViewController> LMRWKInAppBrowserViewController::initWithBrowserOptions(
    const LMRInAppBrowserOptions& browserOptions, const Value& settings) {
  auto controller = std::make_shared<LMRWKInAppBrowserViewController>(Passkey{});
  controller->browserOptions_ = browserOptions;
  controller->settings_ = settings;
  std::string title;
  if (auto bundle = lumora::Bundle::mainBundle()) {
    Value name = bundle->objectForInfoDictionaryKey("CFBundleDisplayName");
    if (name.is_string()) title = name.get<std::string>();
  }
  controller->webViewUIDelegate_ = std::make_shared<LMRWKInAppBrowserUIDelegate>(title);
  controller->webViewUIDelegate_->setViewController(controller);
  controller->createViews();
  return controller;
}

std::optional<Value> LMRWKInAppBrowserViewController::settingForKey(const std::string& key) const {
  return lumoraSettingForKey(settings_, key);
}

// Called once, from initWithBrowserOptions(). Both bars start visible whatever the options say;
// showToolBar() and showLocationBar() compare the request with that state and change the layout
// only when it differs.
void LMRWKInAppBrowserViewController::createViews() {
  auto root = view();
  const ui::Rect B = root->bounds();
  const LMRInAppBrowserOptions& options = browserOptions_;
  const bool top = options.toolbarposition == "top";

  // The web view's configuration.
  configuration_ = std::make_shared<webkit::WebViewConfiguration>();
  configuration_->setUserContentController(std::make_shared<webkit::UserContentController>());
  auto overrideAgent = settingForKey("OverrideUserAgent");
  auto appendAgent = settingForKey("AppendUserAgent");
  // An override replaces the whole user agent, so the suffix is added only when there is none.
  if (!overrideAgent && appendAgent) {
    configuration_->applicationNameForUserAgent += " " + text(*appendAgent);
  }
  configuration_->setProcessPool(LMRWebViewProcessPoolFactory::sharedFactory().sharedProcessPool());
  // The screen owns the configuration, which holds the message handler. A strong handler would
  // close an ownership cycle and the screen would never be freed, so a wrapper with a weak pointer
  // is registered instead.
  std::weak_ptr<webkit::ScriptMessageHandler> self =
      std::static_pointer_cast<LMRWKInAppBrowserViewController>(shared_from_this());
  configuration_->userContentController()->addScriptMessageHandler(
      std::make_shared<LMRWebViewWeakScriptMessageHandler>(self), kLMRInAppBrowserMessageHandler);
  configuration_->allowsInlineMediaPlayback = options.allowinlinemediaplayback;
  configuration_->ignoresViewportScaleLimits = options.enableviewportscale;
  configuration_->mediaTypesRequiringUserActionForPlayback =
      options.mediaplaybackrequiresuseraction ? webkit::AudiovisualMediaTypeAll : webkit::AudiovisualMediaTypeNone;
  auto contentMode = settingForKey("PreferredContentMode");
  // Just the exact strings "mobile" and "desktop" have an effect; another value leaves the
  // platform's default mode.
  if (contentMode && contentMode->is_string()) {
    if (*contentMode == "mobile") configuration_->defaultWebpagePreferences().preferredContentMode = webkit::ContentMode::Mobile;
    if (*contentMode == "desktop") configuration_->defaultWebpagePreferences().preferredContentMode = webkit::ContentMode::Desktop;
  }

  // The web view.
  ui::Rect webViewBounds = B;
  // With an address bar the space for both bars is kept free below the page, otherwise the
  // toolbar's alone.
  webViewBounds.size.height -= options.location ? kFooterHeight : kToolbarHeight;
  webView_ = webkit::WebView::create(webViewBounds, configuration_);
  // Web views can be made inspectable from system version 16.4 on, so older systems skip the call.
  // The setting defaults to off.
  if (versionAtLeast(lumora::Device::current().systemVersion(), 16, 4)) {
    webView_->setInspectable(lumoraBoolSettingForKey(settings_, "InspectableWebview", false));
  }
  root->addSubview(webView_);
  root->sendSubviewToBack(webView_);
  auto strongSelf = std::static_pointer_cast<LMRWKInAppBrowserViewController>(shared_from_this());
  webView_->setNavigationDelegate(std::static_pointer_cast<webkit::NavigationDelegate>(strongSelf));
  webView_->setUIDelegate(webViewUIDelegate_);
  webView_->setBackgroundColor(ui::Color::white());
  // The override is a property of the web view, not of its configuration, so it can be set only
  // now that the view exists.
  if (overrideAgent) webView_->setCustomUserAgent(text(*overrideAgent));
  webView_->setClipsToBounds(true);
  webView_->setOpaque(true);
  webView_->setUserInteractionEnabled(true);
  webView_->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
  webView_->setAllowsLinkPreview(false);
  webView_->setAllowsBackForwardNavigationGestures(false);
  // The scroll view must not add its own inset for the status bar: rePositionViews() already moves
  // the web view below it, and the gap would appear twice.
  webView_->scrollView().contentInsetAdjustmentBehavior = webkit::ScrollViewContentInsetAdjustmentBehavior::Never;

  // The loading indicator, centred on the web view.
  spinner_ = std::make_shared<ui::ActivityIndicator>();
  spinner_->setStyle(ui::ActivityIndicatorStyle::Gray);
  spinner_->setHidesWhenStopped(true);
  spinner_->stopAnimating();
  spinner_->setAutoresizingMask(ui::FlexibleLeftMargin | ui::FlexibleRightMargin | ui::FlexibleTopMargin |
                                ui::FlexibleBottomMargin);
  const ui::Rect webFrame = webView_->frame();
  spinner_->setFrame(ui::Rect(webFrame.midX(), webFrame.midY(), kSpinnerSize, kSpinnerSize));
  spinner_->setOpaque(false);
  spinner_->setUserInteractionEnabled(false);

  // The buttons.
  std::weak_ptr<LMRWKInAppBrowserViewController> weak = strongSelf;
  // The button belongs to the screen and keeps its action, so the action holds the screen weakly;
  // a strong pointer would be a cycle. The two navigation buttons do the same.
  closeButton_ = ui::BarButtonItem::systemItem(ui::BarButtonSystemItem::Done, [weak] {
    if (auto s = weak.lock()) s->close();
  });
  closeButton_->setEnabled(true);
  auto flexibleSpace = ui::BarButtonItem::systemItem(ui::BarButtonSystemItem::FlexibleSpace);
  auto fixedSpace = ui::BarButtonItem::systemItem(ui::BarButtonSystemItem::FixedSpace);
  fixedSpace->setWidth(kNavigationSpace);
  forwardButton_ = ui::BarButtonItem::withTitle(localized("\u25BA"), ui::BarButtonItemStyle::Plain, [weak] {
    if (auto s = weak.lock()) s->goForward();
  });
  backButton_ = ui::BarButtonItem::withTitle(localized("\u25C4"), ui::BarButtonItemStyle::Plain, [weak] {
    if (auto s = weak.lock()) s->goBack();
  });
  // Both buttons start enabled; updateButtons() sets their real state when the first navigation
  // starts.
  for (const auto& button : {forwardButton_, backButton_}) {
    button->setEnabled(true);
    button->setImageInsets({});
    if (options.navigationbuttoncolor) button->setTintColor(colorFromHexString(*options.navigationbuttoncolor));
  }

  // The toolbar.
  toolbar_ = std::make_shared<ui::Toolbar>(ui::Rect(0, top ? 0 : B.height() - kToolbarHeight, B.width(), kToolbarHeight));
  std::uint32_t toolbarMask = ui::FlexibleWidth;
  // At the bottom, the flexible top margin keeps the toolbar on the lower edge when the screen's
  // height changes, for example on rotation.
  if (!top) toolbarMask |= ui::FlexibleTopMargin;
  toolbar_->setAutoresizingMask(toolbarMask);
  toolbar_->setBarStyle(ui::BarStyle::Black);
  toolbar_->setHidden(false);
  toolbar_->setOpaque(false);
  toolbar_->setUserInteractionEnabled(true);
  if (options.toolbarcolor) toolbar_->setBarTintColor(colorFromHexString(*options.toolbarcolor));
  if (!options.toolbartranslucent) toolbar_->setTranslucent(false);
  std::vector<std::shared_ptr<ui::BarButtonItem>> items;
  // These orders fix the position of the close button, which setCloseButtonTitle() must be given
  // as its index: without navigation buttons it is 1 for lefttoright and 0 otherwise, and with
  // them 4 and 0. A changed order needs changed indexes in the callers.
  if (options.hidenavigationbuttons) {
    items = options.lefttoright ? decltype(items){flexibleSpace, closeButton_} : decltype(items){closeButton_, flexibleSpace};
  } else if (options.lefttoright) {
    items = {backButton_, fixedSpace, forwardButton_, flexibleSpace, closeButton_};
  } else {
    items = {closeButton_, flexibleSpace, backButton_, fixedSpace, forwardButton_};
  }
  toolbar_->setItems(std::move(items));

  // The address label.
  const float labelY = top ? static_cast<float>(B.height()) - static_cast<float>(kLocationBarHeight)
                           : static_cast<float>(B.height()) - static_cast<float>(kFooterHeight);
  addressLabel_ = std::make_shared<ui::Label>(ui::Rect(kLabelInset, labelY, B.width() - kLabelInset, kLocationBarHeight));
  addressLabel_->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleRightMargin | ui::FlexibleTopMargin);
  addressLabel_->setBackgroundColor(ui::Color::clear());
  addressLabel_->setTextColor(ui::Color::white());
  addressLabel_->setTextAlignment(ui::TextAlignment::Left);
  addressLabel_->setNumberOfLines(1);
  addressLabel_->setLineBreakMode(ui::LineBreakMode::TruncatingTail);
  addressLabel_->setShadowOffset({0, -1});
  addressLabel_->setClipsToBounds(true);
  addressLabel_->setEnabled(true);
  addressLabel_->setHidden(false);
  addressLabel_->setOpaque(false);
  addressLabel_->setUserInteractionEnabled(false);
  addressLabel_->setAdjustsFontSizeToFitWidth(false);
  addressLabel_->setMinimumScaleFactor(10.0 / ui::Label::kSystemFontSize);
  addressLabel_->setText(localized("Loading..."));

  root->setBackgroundColor(ui::Color::clear());
  // Added after the web view, so the bars and the spinner are drawn over the page.
  root->addSubview(toolbar_);
  root->addSubview(addressLabel_);
  root->addSubview(spinner_);
}

// No title gives the system's Done button; a given title, even an empty one, gives a plain text
// button. Both run close().
std::shared_ptr<ui::BarButtonItem> LMRWKInAppBrowserViewController::makeCloseButton(
    const std::optional<std::string>& title) {
  std::weak_ptr<LMRWKInAppBrowserViewController> weak =
      std::static_pointer_cast<LMRWKInAppBrowserViewController>(shared_from_this());
  auto action = [weak] {
    if (auto s = weak.lock()) s->close();
  };
  return title ? ui::BarButtonItem::withTitle(*title, ui::BarButtonItemStyle::Plain, action)
               : ui::BarButtonItem::systemItem(ui::BarButtonSystemItem::Done, action);
}

// Makes a new button and puts it in place of the item at `index`, so the index must be that of the
// present close button or another item is lost. An index past the end appends: with five items, 4
// replaces the last one and 5 adds a sixth.
void LMRWKInAppBrowserViewController::setCloseButtonTitle(const std::optional<std::string>& title,
                                                          const std::optional<std::string>& colorString,
                                                          std::size_t index) {
  closeButton_ = makeCloseButton(title);
  closeButton_->setEnabled(true);
  closeButton_->setTintColor(colorString ? colorFromHexString(*colorString) : kDefaultCloseButtonTint);
  auto items = toolbar_->items();
  if (index < items.size()) {
    items[index] = closeButton_;
  } else {
    items.push_back(closeButton_);
  }
  toolbar_->setItems(std::move(items));
}

// The label's hidden flag is the state, so asking for what is already shown changes nothing. When
// the label appears, `h` serves both as the web view's height and as the label's top, so the label
// starts where the page ends. When it goes, the page gets its space, less the toolbar's if that is
// visible.
void LMRWKInAppBrowserViewController::showLocationBar(bool show) {
  const bool visible = !addressLabel_->hidden();
  if (show == visible) return;
  const ui::Rect B = view()->bounds();
  ui::Rect labelFrame = addressLabel_->frame();
  if (show) {
    addressLabel_->setHidden(false);
    const double h = toolbar_->hidden() ? B.height() - kLocationBarHeight : B.height() - kFooterHeight;
    setWebViewFrame(ui::Rect(B.minX(), B.minY(), B.width(), h));
    labelFrame.origin.y = h;
    addressLabel_->setFrame(labelFrame);
  } else {
    addressLabel_->setHidden(true);
    ui::Rect frame = B;
    if (!toolbar_->hidden()) frame.size.height -= kToolbarHeight;
    setWebViewFrame(frame);
  }
}

// Works like showLocationBar(), for the toolbar. Shown, it leaves the page the height minus both
// bars, or minus the toolbar alone when the label is hidden. Hidden, it leaves the full bounds, or
// the bounds minus the label, which moves down to the lower edge. `toolbarPosition` matters only
// when showing: "top" also pushes the page down by the toolbar's height.
void LMRWKInAppBrowserViewController::showToolBar(bool show, const std::string& toolbarPosition) {
  const bool visible = !toolbar_->hidden();
  if (show == visible) return;
  const ui::Rect B = view()->bounds();
  const bool labelVisible = !addressLabel_->hidden();
  ui::Rect labelFrame = addressLabel_->frame();
  if (show) {
    toolbar_->setHidden(false);
    ui::Rect frame = B;
    if (labelVisible) {
      frame.size.height -= kFooterHeight;
      labelFrame.origin.y = B.height() - kFooterHeight;
      addressLabel_->setFrame(labelFrame);
    } else {
      frame.size.height -= kToolbarHeight;
    }
    if (toolbarPosition == "top") frame.origin.y += toolbar_->frame().height();
    setWebViewFrame(frame);
  } else {
    toolbar_->setHidden(true);
    if (!labelVisible) {
      setWebViewFrame(B);
    } else {
      setWebViewFrame(ui::Rect(B.minX(), B.minY(), B.width(), B.height() - kLocationBarHeight));
      labelFrame.origin.y = B.height() - kLocationBarHeight;
      addressLabel_->setFrame(labelFrame);
    }
  }
}

double LMRWKInAppBrowserViewController::getStatusBarOffset() const {
  return ui::Application::sharedApplication().statusBarFrame().height();
}

// Later changes of the web view's frame go through here, so the log shows each of them. The web
// view must exist.
void LMRWKInAppBrowserViewController::setWebViewFrame(const ui::Rect& frame) {
  lumora::logf("Setting the WebView's frame to {}", ui::toString(frame));
  webView_->setFrame(frame);
}

// Moves the page, and a toolbar at the top, below the status bar. The height changes by the
// difference from the last call, so repeated calls don't shrink the page: with a bar of 47 and a
// stored 0, a height of 800 becomes 753; the next call computes 753 - 47 + 47 and keeps 753; if
// the bar then disappears, 753 - 0 + 47 gives 800 again.
void LMRWKInAppBrowserViewController::rePositionViews() {
  if (!webView_) return;
  const double s = static_cast<float>(getStatusBarOffset());
  const double previous = gLastStatusBarHeight;
  gLastStatusBarHeight = s;
  double y = s;
  if (browserOptions_.toolbar && browserOptions_.toolbarposition == "top") {
    ui::Rect frame = toolbar_->frame();
    frame.origin.y = s;
    toolbar_->setFrame(frame);
    y = s + kToolbarHeight;
  }
  const ui::Rect bounds = webView_->bounds();
  setWebViewFrame(ui::Rect(bounds.minX(), y, bounds.width(), bounds.height() - s + previous));
}

// Skips the first character, the "#", and reads the rest as hexadecimal: "#3C88E6" gives 60, 136
// and 230 out of 255. Just the low 24 bits count, so leading alpha digits are ignored and the
// result is opaque. Text shorter than two characters, or without hexadecimal digits after the
// first, gives black.
ui::Color LMRWKInAppBrowserViewController::colorFromHexString(const std::string& hexString) {
  unsigned long rgb = hexString.size() > 1 ? std::strtoul(hexString.c_str() + 1, nullptr, 16) : 0;
  return ui::Color{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1};
}

void LMRWKInAppBrowserViewController::navigateTo(const lumora::URL& url) {
  if (!webView_) return;
  // A file needs its own call, which also names what the page may read: here the same URL, not the
  // folder around it.
  if (url.isFileURL()) {
    webView_->loadFileURL(url, url);
  } else {
    webView_->loadRequest(webkit::URLRequest::withURL(url));
  }
}

void LMRWKInAppBrowserViewController::goBack() {
  if (webView_) webView_->goBack();
}

void LMRWKInAppBrowserViewController::goForward() {
  if (webView_) webView_->goForward();
}

// Walks from this screen up through its parents, since the presented controller may be a container
// around it. Null means that nothing presents the screen, which close() takes as hidden.
std::shared_ptr<ui::ViewController> LMRWKInAppBrowserViewController::presenter() const {
  for (auto controller = std::const_pointer_cast<ViewController>(shared_from_this()); controller;
       controller = controller->parentViewController()) {
    if (auto presenting = controller->presentingViewController()) return presenting;
  }
  return nullptr;
}

// The address is forgotten at once, the rest runs later on the main queue. On screen, the
// dismissal leads to viewDidDisappear(), which reports the exit; the flag must be set before it,
// or the disappearance would look like a mere hide.
void LMRWKInAppBrowserViewController::close() {
  currentURL_.reset();
  std::weak_ptr<LMRWKInAppBrowserViewController> weak =
      std::static_pointer_cast<LMRWKInAppBrowserViewController>(shared_from_this());
  lumora::dispatch::mainAsync([weak] {
    // The screen may have been released before this block runs; then there is nothing left to
    // close.
    auto self = weak.lock();
    if (!self) return;
    gExiting = true;
    // The next screen starts with a full-height web view, so its first rePositionViews() must
    // subtract the whole status bar rather than a difference.
    gLastStatusBarHeight = 0;
    if (auto presenting = self->presenter()) {
      presenting->dismissViewController(true);
      return;
    }
    // Not on screen (hidden): nothing will disappear, so the browser ends now.
    gExiting = false;
    // Clearing the flag first matters here, since no viewDidDisappear() will come to do it, and a
    // flag left set would make the next browser's first hide count as an exit.
    if (auto plugin = self->navigationDelegate()) plugin->browserExit();
  });
}

void LMRWKInAppBrowserViewController::viewWillAppear(bool animated) {
  rePositionViews();
  ViewController::viewWillAppear(animated);
}

void LMRWKInAppBrowserViewController::viewDidDisappear(bool animated) {
  ViewController::viewDidDisappear(animated);
  // Disappearing without the flag, as when hidden or covered by another screen, is not the end of
  // the browser. The flag is cleared before the plugin is told, so one closing gives one exit.
  if (!gExiting) return;
  gExiting = false;
  if (auto plugin = navigationDelegate()) plugin->browserExit();
}

void LMRWKInAppBrowserViewController::viewWillTransitionToSize(ui::Size size, ui::TransitionCoordinator& coordinator) {
  std::weak_ptr<LMRWKInAppBrowserViewController> weak =
      std::static_pointer_cast<LMRWKInAppBrowserViewController>(shared_from_this());
  // Rotation can change the status bar's height, so the views are placed again within the same
  // animation.
  coordinator.animateAlongsideTransition([weak] {
    if (auto self = weak.lock()) self->rePositionViews();
  });
  ViewController::viewWillTransitionToSize(size, coordinator);
}

// Values other than the two exact strings, or no setting, give the system's default style.
ui::StatusBarStyle LMRWKInAppBrowserViewController::preferredStatusBarStyle() const {
  auto style = settingForKey("InAppBrowserStatusBarStyle");
  if (style && *style == "lightcontent") return ui::StatusBarStyle::LightContent;
  if (style && *style == "darkcontent") return ui::StatusBarStyle::DarkContent;
  return ui::StatusBarStyle::Default;
}

// Without an orientation delegate the screen stays in portrait.
unsigned LMRWKInAppBrowserViewController::supportedInterfaceOrientations() const {
  if (auto delegate = orientationDelegate()) return delegate->supportedInterfaceOrientations();
  return ui::InterfaceOrientationMaskPortrait;
}

bool LMRWKInAppBrowserViewController::shouldAutorotate() const {
  if (auto delegate = orientationDelegate()) return delegate->shouldAutorotate();
  return true;
}

// A dismissal by the user's gesture doesn't pass through close(), so the flag is raised here for
// viewDidDisappear() to report the exit.
void LMRWKInAppBrowserViewController::presentationControllerWillDismiss(ui::ViewController&) { gExiting = true; }

// ---- Web view ----

void LMRWKInAppBrowserViewController::updateButtons() {
  // Called when a navigation starts, finishes or fails, as each can change the history. Without a
  // web view both buttons are disabled.
  backButton_->setEnabled(webView_ && webView_->canGoBack());
  forwardButton_->setEnabled(webView_ && webView_->canGoForward());
}

void LMRWKInAppBrowserViewController::didStartProvisionalNavigation(webkit::WebView& webView) {
  addressLabel_->setText(localized("Loading..."));
  updateButtons();
  lumora::logLine(browserOptions_.hidespinner ? "Yes" : "No");
  if (!browserOptions_.hidespinner) spinner_->startAnimating();
  if (auto plugin = navigationDelegate()) plugin->didStartProvisionalNavigation(webView);
}

void LMRWKInAppBrowserViewController::decidePolicyForNavigationAction(webkit::WebView& webView,
                                                                      const webkit::NavigationAction& action,
                                                                      DecisionHandler decisionHandler) {
  const auto& request = action.request;
  // A frame's request carries the address of the page around it as main document, so the two
  // differ and it is skipped. Only the page's own address is kept, for didFinishNavigation() to
  // show.
  if (request.mainDocumentURL && request.url.absoluteString() == request.mainDocumentURL->absoluteString()) {
    currentURL_ = request.url;
  }
  // WebKit requires the handler to be called exactly once. The plugin takes it over and must
  // answer; without a plugin the navigation is allowed here.
  if (auto plugin = navigationDelegate()) {
    plugin->decidePolicyForNavigationAction(webView, action, std::move(decisionHandler));
  } else {
    decisionHandler(webkit::NavigationActionPolicy::Allow);
  }
}

void LMRWKInAppBrowserViewController::didFinishNavigation(webkit::WebView& webView) {
  // The address is empty after close(), so a load that finishes during closing clears the label.
  addressLabel_->setText(currentURL_ ? currentURL_->absoluteString() : std::string());
  updateButtons();
  webView.scrollView().contentInset = {};
  spinner_->stopAnimating();
  if (auto plugin = navigationDelegate()) plugin->didFinishNavigation(webView);
}

// Shared by failures before and after the page's content starts to arrive; `what` only tells them
// apart in the log, and the plugin gets the same call for both. The spinner is stopped here too,
// because didFinishNavigation() doesn't follow a failure.
void LMRWKInAppBrowserViewController::failed(webkit::WebView& webView, const webkit::Error& error, const char* what) {
  lumora::logf("webView:{} - {}: {}", what, error.code, error.localizedDescription);
  updateButtons();
  spinner_->stopAnimating();
  addressLabel_->setText(localized("Load Error"));
  if (auto plugin = navigationDelegate()) plugin->didFailNavigation(webView, error);
}

void LMRWKInAppBrowserViewController::didFailProvisionalNavigation(webkit::WebView& webView,
                                                                   const webkit::Error& error) {
  failed(webView, error, "didFailProvisionalNavigation");
}

void LMRWKInAppBrowserViewController::didFailNavigation(webkit::WebView& webView, const webkit::Error& error) {
  failed(webView, error, "didFailNavigation");
}

void LMRWKInAppBrowserViewController::didReceiveScriptMessage(webkit::UserContentController& controller,
                                                              const webkit::ScriptMessage& message) {
  // Messages under another handler name are dropped and don't reach the plugin.
  if (message.name != kLMRInAppBrowserMessageHandler) return;
  if (auto plugin = navigationDelegate()) plugin->didReceiveScriptMessage(controller, message);
}
