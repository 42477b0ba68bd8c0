/*
 * Holds the state of the one application object and moves it through its life cycle, telling the
 * delegate and posting notifications at each step. Status bar changes from controllers, direct
 * setters, the device and rotation all end in statusBarChanged, which calls the observers. Windows
 * join the list through makeKey and leave it through windowDidHide, which also picks the next key
 * window. launch must come before run, which blocks in a GLib main loop until terminate quits it.
 */
#include "platform/uikit/Application.h"

#include <glib.h>

#include <algorithm>
#include <atomic>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/ScrollView.h"
#include "platform/uikit/Window.h"

namespace lumora::ui {

namespace {

void post(const char* name, Application& app, Value userInfo = nullptr) {
  NotificationCenter::defaultCenter().post(name, {}, &app, std::move(userInfo));
}

// Every controller of the tree: children and presented controllers, depth first.
void forEachController(const std::shared_ptr<ViewController>& root,
                       const std::function<void(ViewController&)>& fn) {
  if (!root) return;
  fn(*root);
  // Iterates over a copy, so that a callback may add or remove children without breaking the loop.
  for (const auto& child : std::vector<std::shared_ptr<ViewController>>(root->childViewControllers())) {
    forEachController(child, fn);
  }
  forEachController(root->presentedViewController(), fn);
}

bool shownOnScreen(const View& view) {
  // One hidden ancestor is enough to hide the view, so the walk goes up to the topmost superview.
  for (auto v = view.shared_from_this(); v; v = v->superview()) {
    if (v->hidden()) return false;
  }
  return true;
}

void collectScrollViews(const std::shared_ptr<View>& view, std::vector<std::shared_ptr<ScrollView>>& out) {
  if (auto scroll = std::dynamic_pointer_cast<ScrollView>(view)) out.push_back(scroll);
  for (const auto& child : view->subviews()) collectScrollViews(child, out);
}

}  // namespace

Application::Application() = default;

Application& Application::sharedApplication() {
  static Application app;
  return app;
}

void Application::reset() {
  // Comes first, so that a device change still queued on the main loop cannot alter the status bar
  // after the reset.
  stopFollowingDevice();
  delegate_.reset();
  keyWindow_.reset();
  windows_.clear();
  state_ = ApplicationState::Inactive;
  badge_ = 0;
  statusBarHidden_ = false;
  statusBarStyle_ = StatusBarStyle::Default;
  statusBarHeight_.reset();
  viewControllerBasedStatusBar_ = true;
  statusBarObservers_.clear();
  setURLOpener(nullptr);
  registeredForRemoteNotifications_ = false;
  registrar_ = nullptr;
  terminated_ = false;
  Screen::mainScreen().setOrientation(InterfaceOrientation::Portrait);
}

// ---- Status bar ----

Rect Application::statusBarFrame() const {
  if (statusBarHidden_) return {};
  const Screen& screen = Screen::mainScreen();
  // A height set by the app or the device wins over the one in the screen's profile.
  return Rect(0, 0, screen.bounds().width(), statusBarHeight_.value_or(screen.profile().statusBarHeight));
}

void Application::setStatusBarHidden(bool hidden) {
  if (viewControllerBasedStatusBar_) return;
  applyStatusBar(hidden, statusBarStyle_);
}

void Application::setStatusBarStyle(StatusBarStyle style) {
  if (viewControllerBasedStatusBar_) return;
  applyStatusBar(statusBarHidden_, style);
}

void Application::updateStatusBarAppearance() {
  if (!viewControllerBasedStatusBar_ || !keyWindow_) return;
  auto root = keyWindow_->rootViewController();
  if (!root) return;
  auto top = root->statusBarController();
  bool hidden = top->prefersStatusBarHidden();
  StatusBarStyle style = top->preferredStatusBarStyle();
  if (statusBarAdjuster_) statusBarAdjuster_(*top, hidden, style);
  applyStatusBar(hidden, style);
}

void Application::applyStatusBar(bool hidden, StatusBarStyle style) {
  bool frameChanged = hidden != statusBarHidden_;
  // Setting the current values again stays silent. A change of style alone reaches the observers
  // but posts no frame notification.
  if (!frameChanged && style == statusBarStyle_) return;
  statusBarHidden_ = hidden;
  statusBarStyle_ = style;
  statusBarChanged(frameChanged);
}

void Application::setStatusBarHeight(double height) {
  if (statusBarHeight_ && *statusBarHeight_ == height) return;
  statusBarHeight_ = height;
  // While the bar is hidden its frame is empty whatever the height, so the new height is stored
  // without a frame notification.
  statusBarChanged(!statusBarHidden_);
}

void Application::followDevice(Device& device) {
  stopFollowingDevice();
  followedDevice_ = &device;
  // These two values are the baseline for deviceStatusBarChanged. They are only remembered here,
  // so following a device does not itself change the bar.
  deviceStatusBarHeight_ = device.statusBarHeight();
  deviceStatusBarHidden_ = device.statusBarHidden();
  // Each period of following has its own flag, shared with the listener and the blocks it queues.
  // Following again makes a new flag, so blocks from the earlier period stay cancelled.
  auto following = std::make_shared<std::atomic<bool>>(true);
  followingDevice_ = following;
  deviceListener_ = device.addStatusBarListener([this, &device, following] {
    // Read at once on the reporting thread, so a queued block carries the values of its own change
    // and not those at the time it runs.
    double height = device.statusBarHeight();
    bool hidden = device.statusBarHidden();
    auto apply = [this, following, height, hidden] {
      if (*following) deviceStatusBarChanged(height, hidden);
    };
    if (dispatch::isMainThread()) {
      apply();
    } else {
      dispatch::mainAsync(apply);
    }
  });
}

void Application::stopFollowingDevice() {
  // Removing the listener does not recall blocks already queued on the main loop; clearing their
  // flag turns them into no-ops.
  if (followingDevice_) *followingDevice_ = false;
  followingDevice_.reset();
  if (followedDevice_) followedDevice_->removeListener(deviceListener_);
  followedDevice_ = nullptr;
  deviceListener_ = 0;
}

void Application::deviceStatusBarChanged(double height, bool hidden) {
  // Only what the device changed: an unchanged flag leaves the app's own choice alone.
  if (height != deviceStatusBarHeight_) {
    deviceStatusBarHeight_ = height;
    setStatusBarHeight(height);
  }
  if (hidden != deviceStatusBarHidden_) {
    deviceStatusBarHidden_ = hidden;
    // Goes past the setters and their check, so the device's choice applies even while controllers
    // decide the appearance.
    applyStatusBar(hidden, statusBarStyle_);
  }
}

void Application::statusBarChanged(bool frameChanged) {
  if (frameChanged) post(kApplicationDidChangeStatusBarFrameNotification, *this);
  // The functions are copied first, so an observer may add or remove observers while it runs. One
  // removed during this round is still called in it.
  std::vector<std::function<void()>> observers;
  for (const auto& [token, fn] : statusBarObservers_) observers.push_back(fn);
  for (const auto& fn : observers) fn();
}

std::uint64_t Application::addStatusBarObserver(std::function<void()> observer) {
  std::uint64_t token = nextObserver_++;
  statusBarObservers_[token] = std::move(observer);
  return token;
}

void Application::removeStatusBarObserver(std::uint64_t token) { statusBarObservers_.erase(token); }

void Application::tapStatusBar() {
  if (statusBarHidden_ || !keyWindow_) return;
  // The scroll views are collected before any of them scrolls, so the tree walk is over when
  // scrolling code runs.
  std::vector<std::shared_ptr<ScrollView>> scrollViews;
  collectScrollViews(keyWindow_, scrollViews);
  for (const auto& scroll : scrollViews) {
    if (scroll->scrollsToTop() && shownOnScreen(*scroll)) scroll->scrollToTopFromStatusBar();
  }
}

bool Application::rotate(InterfaceOrientation orientation) {
  if (orientation == InterfaceOrientation::Unknown) return false;
  if (keyWindow_ && keyWindow_->rootViewController()) {
    auto top = keyWindow_->rootViewController()->statusBarController();
    // The controller must both autorotate and have the orientation's bit in its mask. Without a
    // key window or a root controller nobody is asked and the turn goes ahead.
    if (!top->shouldAutorotate() || !(top->supportedInterfaceOrientations() & orientationMask(orientation))) {
      return false;
    }
  }
  Screen& screen = Screen::mainScreen();
  // Already there: this counts as success, but no window is resized and nothing is posted.
  if (screen.orientation() == orientation) return true;
  screen.setOrientation(orientation);
  // Must be read after setOrientation, since the windows need the bounds of the new orientation.
  Size size = screen.bounds().size;
  for (const auto& window : std::vector<std::shared_ptr<Window>>(windows_)) window->transitionToSize(size);
  statusBarChanged(!statusBarHidden_);
  NotificationCenter::defaultCenter().post(kApplicationDidChangeStatusBarOrientationNotification);
  return true;
}

// ---- Other applications ----

void Application::setURLOpener(std::shared_ptr<URLOpener> opener) {
  std::lock_guard lock(openerMutex_);
  opener_ = std::move(opener);
}

bool Application::canOpenURL(const URL& url) const {
  std::shared_ptr<URLOpener> opener;
  {
    std::lock_guard lock(openerMutex_);
    // Only the pointer is copied under the lock. The opener is then called unlocked, so it cannot
    // block setURLOpener, and the copy keeps it alive if it is replaced meanwhile.
    opener = opener_;
  }
  return opener && opener->canOpenURL(url);
}

void Application::openURL(const URL& url, const Value& options, std::function<void(bool)> completion) {
  std::shared_ptr<URLOpener> opener;
  {
    std::lock_guard lock(openerMutex_);
    opener = opener_;
  }
  // The answer always comes on the main thread, after this call has returned.
  auto answer = [completion = std::move(completion)](bool opened) {
    if (completion) dispatch::mainAsync([completion, opened] { completion(opened); });
  };
  if (!opener) {
    answer(false);
    return;
  }
  opener->openURL(url, answer);
}

// ---- Remote notifications ----

void Application::registerForRemoteNotifications() {
  // Records that registration was asked for, not that it succeeded; it is set even without a
  // registrar.
  registeredForRemoteNotifications_ = true;
  if (registrar_) registrar_(*this);
}

void Application::receiveDeviceToken(const std::vector<std::uint8_t>& token) {
  // The local copy keeps the delegate alive through the call, even if the call replaces the
  // application's delegate.
  if (auto d = delegate_) d->didRegisterForRemoteNotificationsWithDeviceToken(*this, token);
}

void Application::receiveRegistrationError(const std::string& error) {
  if (auto d = delegate_) d->didFailToRegisterForRemoteNotificationsWithError(*this, error);
}

void Application::receiveRemoteNotification(const Value& userInfo,
                                            std::function<void(BackgroundFetchResult)> completion) {
  // Calling an empty std::function throws, and the delegate's default implementation calls the
  // completion unchecked, so an empty one is replaced here.
  if (!completion) completion = [](BackgroundFetchResult) {};
  if (auto d = delegate_) {
    d->didReceiveRemoteNotification(*this, userInfo, std::move(completion));
  } else {
    completion(BackgroundFetchResult::NoData);
  }
}

// ---- Life cycle ----

void Application::makeKey(const std::shared_ptr<Window>& window) {
  // A window is listed once, in the order in which windows first became key. One that was hidden
  // has left the list and is added again at the end.
  if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) windows_.push_back(window);
  if (keyWindow_ == window) return;
  keyWindow_ = window;
  NotificationCenter::defaultCenter().post(kWindowDidBecomeKeyNotification, window, this);
}

void Application::windowDidHide(Window& window) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.get() == &window; });
  if (it == windows_.end()) return;
  windows_.erase(it);
  if (keyWindow_.get() != &window) return;
  keyWindow_.reset();
  // The latest visible window in the list takes over: with A, B and C listed, C hidden and B
  // visible, B becomes key. If none is visible there is no key window, and the status bar stays as
  // it is.
  for (auto w = windows_.rbegin(); w != windows_.rend(); ++w) {
    if ((*w)->hidden()) continue;
    keyWindow_ = *w;
    NotificationCenter::defaultCenter().post(kWindowDidBecomeKeyNotification, keyWindow_, this);
    break;
  }
  updateStatusBarAppearance();
}

bool Application::launch(std::shared_ptr<ApplicationDelegate> delegate, const Value& options) {
  delegate_ = std::move(delegate);
  state_ = ApplicationState::Inactive;
  followDevice(Device::current());
  if (auto bundle = Bundle::mainBundle()) {
    Value vcBased = bundle->objectForInfoDictionaryKey("UIViewControllerBasedStatusBarAppearance");
    // A missing or non-boolean entry counts as true, so controllers decide.
    viewControllerBasedStatusBar_ = vcBased.is_boolean() ? vcBased.get<bool>() : true;
    Value hidden = bundle->objectForInfoDictionaryKey("UIStatusBarHidden");
    // Written straight to the field, so the delegate already sees the value at launch and no
    // observer is called.
    if (hidden.is_boolean()) statusBarHidden_ = hidden.get<bool>();
  }
  bool result = true;
  if (auto d = delegate_) {
    d->willFinishLaunchingWithOptions(*this, options);
    result = d->didFinishLaunchingWithOptions(*this, options);
  }
  // Empty options are posted as null, while the delegate's calls above get them as passed.
  post(kApplicationDidFinishLaunchingNotification, *this, options.empty() ? Value(nullptr) : options);
  becomeActive();
  return result;
}

void Application::becomeActive() {
  // An app in the background is refused here; it has to pass through enterForeground first.
  if (state_ != ApplicationState::Inactive) return;
  state_ = ApplicationState::Active;
  if (auto d = delegate_) d->applicationDidBecomeActive(*this);
  post(kApplicationDidBecomeActiveNotification, *this);
}

void Application::resignActive() {
  if (state_ != ApplicationState::Active) return;
  if (auto d = delegate_) d->applicationWillResignActive(*this);
  post(kApplicationWillResignActiveNotification, *this);
  // Set last, so the delegate and the notification's receivers still see the active state.
  // becomeActive does the reverse and sets its state before telling anyone.
  state_ = ApplicationState::Inactive;
}

void Application::enterBackground() {
  resignActive();
  // resignActive has already taken an active app to inactive, so this stops an app that is in the
  // background from entering it twice.
  if (state_ != ApplicationState::Inactive) return;
  state_ = ApplicationState::Background;
  if (auto d = delegate_) d->applicationDidEnterBackground(*this);
  post(kApplicationDidEnterBackgroundNotification, *this);
}

void Application::enterForeground(bool thenBecomeActive) {
  if (state_ != ApplicationState::Background) return;
  if (auto d = delegate_) d->applicationWillEnterForeground(*this);
  post(kApplicationWillEnterForegroundNotification, *this);
  // Until here the state still reads as background, for the delegate and for the receivers of the
  // notification.
  state_ = ApplicationState::Inactive;
  if (thenBecomeActive) becomeActive();
}

void Application::terminate() {
  if (auto d = delegate_) d->applicationWillTerminate(*this);
  post(kApplicationWillTerminateNotification, *this);
  // Remembered for run: if the app terminates during launch there is no loop to quit yet, and run
  // returns at once because of this flag.
  terminated_ = true;
  if (loop_) g_main_loop_quit(loop_);
}

void Application::memoryWarning() {
  if (auto d = delegate_) d->applicationDidReceiveMemoryWarning(*this);
  post(kApplicationDidReceiveMemoryWarningNotification, *this);
  // Works on a copy of the window list, as a controller may show or hide windows while it frees
  // memory.
  for (const auto& window : std::vector<std::shared_ptr<Window>>(windows_)) {
    forEachController(window->rootViewController(), [](ViewController& vc) { vc.didReceiveMemoryWarning(); });
  }
}

bool Application::receiveOpenURL(const std::optional<URL>& url, const Value& options) {
  auto d = delegate_;
  return d && d->openURL(*this, url, options);
}

int Application::run() {
  if (terminated_) return 0;
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  g_main_loop_unref(loop_);
  // Cleared after the loop is released, so a later terminate does not quit a freed loop.
  loop_ = nullptr;
  return 0;
}

int applicationMain(int argc, char** argv, std::shared_ptr<ApplicationDelegate> delegate) {
  Application& app = Application::sharedApplication();
  Value options = Value::object();
  app.launch(std::move(delegate), options);
  return app.run();
}

}  // namespace lumora::ui
