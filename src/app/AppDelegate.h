// The application's own delegate: picks MainViewController as the screen.
//
// Extensions (the Firebase bridge) hook into it without editing it: an
// AppDelegateExtension registered from a static initialiser is made for every
// AppDelegate and
//   - wraps the launch: its didFinishLaunchingWithOptions gets a `launch` function
//     that runs the application's own launch (and the extensions registered after
//     it); it runs its own work before or after calling it and returns the result;
//   - hears the life-cycle and remote-notification calls after the delegate's own
//     handling.
//
//   class FirebaseAppDelegateExtension : public AppDelegateExtension { ... };
//   LMR_REGISTER_APP_DELEGATE_EXTENSION(FirebaseAppDelegateExtension);
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/LMRAppDelegate.h"

class AppDelegate;

class AppDelegateExtension {
 public:
  virtual ~AppDelegateExtension() = default;

  // In place of the launch; `launch` runs the application's own launch.
  virtual bool didFinishLaunchingWithOptions(AppDelegate& delegate, lumora::ui::Application& app,
                                             const lumora::Value& options, const std::function<bool()>& launch) {
    return launch();
  }
  virtual void applicationDidBecomeActive(AppDelegate& delegate, lumora::ui::Application& app) {}
  virtual void applicationDidEnterBackground(AppDelegate& delegate, lumora::ui::Application& app) {}
  virtual void didRegisterForRemoteNotificationsWithDeviceToken(AppDelegate& delegate, lumora::ui::Application& app,
                                                                const std::vector<std::uint8_t>& token) {}
  virtual void didFailToRegisterForRemoteNotificationsWithError(AppDelegate& delegate, lumora::ui::Application& app,
                                                                const std::string& error) {}
  // Returns true when it takes the notification (and then calls `completion`).
  virtual bool didReceiveRemoteNotification(AppDelegate& delegate, lumora::ui::Application& app,
                                            const lumora::Value& userInfo,
                                            const std::function<void(lumora::ui::BackgroundFetchResult)>& completion) {
    return false;
  }
};

class AppDelegate : public LMRAppDelegate {
 public:
  using ExtensionFactory = std::function<std::shared_ptr<AppDelegateExtension>()>;

  // Makes one of every registered extension.
  AppDelegate();

  // Registers an extension for every AppDelegate made afterwards, under `name`
  // (registering a name again replaces it). Extensions wrap the launch in
  // registration order: the first registered is the outermost. Returns true.
  static bool registerExtension(const std::string& name, ExtensionFactory factory);
  static void unregisterExtension(const std::string& name);  // for tests
  // For tests that need the registry to themselves: the registered extensions in
  // order, and putting such a list back.
  using RegisteredExtensions = std::vector<std::pair<std::string, ExtensionFactory>>;
  static RegisteredExtensions registeredExtensions();
  static void setRegisteredExtensions(RegisteredExtensions extensions);

  const std::vector<std::shared_ptr<AppDelegateExtension>>& extensions() const { return extensions_; }

  // Through the extensions: sets viewController to a new MainViewController, then
  // runs LMRAppDelegate's launch.
  bool didFinishLaunchingWithOptions(lumora::ui::Application& app, const lumora::Value& options) override;
  void applicationDidBecomeActive(lumora::ui::Application& app) override;
  void applicationDidEnterBackground(lumora::ui::Application& app) override;
  void didRegisterForRemoteNotificationsWithDeviceToken(lumora::ui::Application& app,
                                                        const std::vector<std::uint8_t>& token) override;
  void didFailToRegisterForRemoteNotificationsWithError(lumora::ui::Application& app,
                                                        const std::string& error) override;
  void didReceiveRemoteNotification(lumora::ui::Application& app, const lumora::Value& userInfo,
                                    std::function<void(lumora::ui::BackgroundFetchResult)> completion) override;

 protected:
  // The application's own launch, without extensions.
  bool launchApplication(lumora::ui::Application& app, const lumora::Value& options);

 private:
  std::vector<std::shared_ptr<AppDelegateExtension>> extensions_;
};

#define LMR_REGISTER_APP_DELEGATE_EXTENSION(Class)                                                   \
  [[maybe_unused]] static const bool lmr_appDelegateExtension_##Class = AppDelegate::registerExtension( \
      #Class, [] { return std::static_pointer_cast<AppDelegateExtension>(std::make_shared<Class>()); })
