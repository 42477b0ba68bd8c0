// The application object: the delegate, windows, life-cycle state, the badge,
// the status bar, opening URLs in other applications and remote-notification
// registration. The device (or a test) drives the life cycle through the
// functions at the end, which call the delegate and post the application
// notifications of the default notification centre.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/Geometry.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/ViewController.h"

typedef struct _GMainLoop GMainLoop;

namespace lumora {
class Device;
}

namespace lumora::ui {

class Application;
class Window;

// Posted when the status bar's frame changes (shown, hidden, resized, rotated).
inline constexpr const char* kApplicationDidChangeStatusBarFrameNotification =
    "UIApplicationDidChangeStatusBarFrameNotification";
// Posted with the window (a std::shared_ptr<Window>) as object when it becomes key.
// Posted by rotate() once the screen and the windows have taken the new orientation.
inline constexpr const char* kApplicationDidChangeStatusBarOrientationNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";
inline constexpr const char* kWindowDidBecomeKeyNotification = "UIWindowDidBecomeKeyNotification";

// Keys of the options handed to the delegate.
inline constexpr const char* kLaunchOptionsURLKey = "UIApplicationLaunchOptionsURLKey";
inline constexpr const char* kLaunchOptionsRemoteNotificationKey = "UIApplicationLaunchOptionsRemoteNotificationKey";
inline constexpr const char* kOpenURLOptionsSourceApplicationKey = "UIApplicationOpenURLOptionsSourceApplicationKey";
inline constexpr const char* kOpenURLOptionsAnnotationKey = "UIApplicationOpenURLOptionsAnnotationKey";

enum class ApplicationState { Active, Inactive, Background };
enum class BackgroundFetchResult { NewData, NoData, Failed };

// Opens URLs in other applications; the device implements it.
class URLOpener {
 public:
  virtual ~URLOpener() = default;
  // May be asked from any thread.
  virtual bool canOpenURL(const URL& url) = 0;
  // Calls `completion` with whether an application took the URL.
  virtual void openURL(const URL& url, std::function<void(bool)> completion) = 0;
};

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  // The application's main window, when the delegate keeps one.
  virtual std::shared_ptr<Window> window() const { return nullptr; }

  virtual bool willFinishLaunchingWithOptions(Application& app, const Value& options) { return true; }
  virtual bool didFinishLaunchingWithOptions(Application& app, const Value& options) { return true; }
  // A URL opened in this application from outside; `url` is absent when the
  // system handed over none.
  virtual bool openURL(Application& app, const std::optional<URL>& url, const Value& options) { return false; }
  virtual void applicationDidBecomeActive(Application& app) {}
  virtual void applicationWillResignActive(Application& app) {}
  virtual void applicationDidEnterBackground(Application& app) {}
  virtual void applicationWillEnterForeground(Application& app) {}
  virtual void applicationWillTerminate(Application& app) {}
  virtual void applicationDidReceiveMemoryWarning(Application& app) {}

  virtual void didRegisterForRemoteNotificationsWithDeviceToken(Application& app,
                                                                const std::vector<std::uint8_t>& token) {}
  virtual void didFailToRegisterForRemoteNotificationsWithError(Application& app, const std::string& error) {}
  virtual void didReceiveRemoteNotification(Application& app, const Value& userInfo,
                                            std::function<void(BackgroundFetchResult)> completion) {
    completion(BackgroundFetchResult::NoData);
  }
};

class Application {
 public:
  static Application& sharedApplication();

  // Back to the state before launch: no delegate, no windows, no opener, badge 0,
  // status bar shown with the screen's height. For tests and the command line.
  void reset();

  std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<Window> keyWindow() const { return keyWindow_; }
  const std::vector<std::shared_ptr<Window>>& windows() const { return windows_; }
  ApplicationState applicationState() const { return state_; }

  int applicationIconBadgeNumber() const { return badge_; }
  void setApplicationIconBadgeNumber(int number) { badge_ = number; }

  // The status bar: its frame (empty while hidden), visibility, style.
  Rect statusBarFrame() const;
  bool isStatusBarHidden() const { return statusBarHidden_; }
  StatusBarStyle statusBarStyle() const { return statusBarStyle_; }
  InterfaceOrientation statusBarOrientation() const { return Screen::mainScreen().orientation(); }
  // Direct control; ignored while view controllers decide the appearance.
  void setStatusBarHidden(bool hidden);
  void setStatusBarStyle(StatusBarStyle style);
  // Whether view controllers decide the status bar ("UIViewControllerBasedStatusBarAppearance",
  // read from the main bundle at launch; true when absent).
  bool viewControllerBasedStatusBarAppearance() const { return viewControllerBasedStatusBar_; }
  void setViewControllerBasedStatusBarAppearance(bool value) { viewControllerBasedStatusBar_ = value; }
  // Asks the key window's controllers for their status bar wishes and applies them.
  void updateStatusBarAppearance();
  // Lets code outside a controller answer its status bar questions (values stored
  // on the controller from outside): called with the controller asked and its own
  // answers, which it may replace. One at a time; reset() keeps it.
  using StatusBarAppearanceAdjuster =
      std::function<void(const ViewController& controller, bool& hidden, StatusBarStyle& style)>;
  void setStatusBarAppearanceAdjuster(StatusBarAppearanceAdjuster adjuster) {
    statusBarAdjuster_ = std::move(adjuster);
  }
  // Called after every change of the status bar's visibility, style or frame.
  std::uint64_t addStatusBarObserver(std::function<void()> observer);
  void removeStatusBarObserver(std::uint64_t token);

  // Other applications. Without an opener nothing can be opened.
  void setURLOpener(std::shared_ptr<URLOpener> opener);
  bool canOpenURL(const URL& url) const;  // any thread
  // `completion` runs on the main thread with whether the URL was opened.
  void openURL(const URL& url, const Value& options, std::function<void(bool)> completion = {});

  // Remote notifications: registration goes to the registrar (the device), which
  // answers through receiveDeviceToken or receiveRegistrationError.
  void registerForRemoteNotifications();
  bool isRegisteredForRemoteNotifications() const { return registeredForRemoteNotifications_; }
  void setRemoteNotificationRegistrar(std::function<void(Application&)> registrar) {
    registrar_ = std::move(registrar);
  }

  // ---- Driven by the device, the command line or tests (main thread) ----

  // Sets the delegate and launches: follows the device's status bar, will-finish,
  // did-finish, the did-finish-launching notification, then becomes active.
  // Returns what did-finish returned.
  bool launch(std::shared_ptr<ApplicationDelegate> delegate, const Value& options = Value::object());
  // Each step calls the delegate first, then posts the notification. Steps that
  // do not apply to the current state do nothing.
  void becomeActive();     // inactive -> active
  void resignActive();     // active -> inactive
  void enterBackground();  // resigns when active, then -> background
  // background -> inactive -> active; with `thenBecomeActive` false it stops at
  // inactive (a notification tap answers there before the app becomes active).
  void enterForeground(bool thenBecomeActive = true);
  void terminate();        // will-terminate; ends run()
  // The delegate, the notification, then every view controller of the windows.
  void memoryWarning();
  // A URL opened in this application from outside: the delegate's openURL.
  bool receiveOpenURL(const std::optional<URL>& url, const Value& options = Value::object());
  void receiveDeviceToken(const std::vector<std::uint8_t>& token);
  void receiveRegistrationError(const std::string& error);
  void receiveRemoteNotification(const Value& userInfo, std::function<void(BackgroundFetchResult)> completion = {});
  // The status bar's height changes (a call bar doubles it).
  void setStatusBarHeight(double height);
  // Follows the simulated device's status bar from now on (launch() follows
  // Device::current()): a change of the device's status bar height sets the status
  // bar's height, and a change of its hidden flag hides or shows the status bar
  // whoever decides the appearance (the system does it). The screen profile chosen
  // with the device gives the starting height. Changes made on other threads are
  // applied at the main loop's next turn. reset() stops following.
  void followDevice(Device& device);
  // The user taps the status bar: visible scroll views that scroll to top are
  // asked, and those that agree scroll to their top.
  void tapStatusBar();
  // The device turns. Refused (false) when the top controller does not support
  // the orientation or does not autorotate; otherwise the screen and every
  // window take the new size.
  bool rotate(InterfaceOrientation orientation);

  // Runs the main loop until terminate().
  int run();

 private:
  Application();
  friend class Window;
  void makeKey(const std::shared_ptr<Window>& window);
  void windowDidHide(Window& window);
  void statusBarChanged(bool frameChanged);
  void applyStatusBar(bool hidden, StatusBarStyle style);
  void stopFollowingDevice();
  void deviceStatusBarChanged(double height, bool hidden);

  std::shared_ptr<ApplicationDelegate> delegate_;
  std::shared_ptr<Window> keyWindow_;
  std::vector<std::shared_ptr<Window>> windows_;
  ApplicationState state_ = ApplicationState::Inactive;
  int badge_ = 0;
  bool statusBarHidden_ = false;
  StatusBarStyle statusBarStyle_ = StatusBarStyle::Default;
  std::optional<double> statusBarHeight_;  // the screen's when not set
  bool viewControllerBasedStatusBar_ = true;
  std::map<std::uint64_t, std::function<void()>> statusBarObservers_;
  StatusBarAppearanceAdjuster statusBarAdjuster_;
  Device* followedDevice_ = nullptr;
  std::uint64_t deviceListener_ = 0;
  std::shared_ptr<std::atomic<bool>> followingDevice_;
  double deviceStatusBarHeight_ = 0;
  bool deviceStatusBarHidden_ = false;
  std::uint64_t nextObserver_ = 1;
  mutable std::mutex openerMutex_;
  std::shared_ptr<URLOpener> opener_;
  bool registeredForRemoteNotifications_ = false;
  std::function<void(Application&)> registrar_;
  GMainLoop* loop_ = nullptr;
  bool terminated_ = false;
};

// The process entry's main loop: launches `delegate` with the shared application
// and runs until it terminates.
int applicationMain(int argc, char** argv, std::shared_ptr<ApplicationDelegate> delegate);

}  // namespace lumora::ui
