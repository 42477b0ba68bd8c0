// Hooks the Firebase bridge around the application's own launch and feeds it the
// life-cycle and remote-notification calls (the platform has no method exchange:
// this extension is the wrapper).
#include "app/AppDelegate.h"
#include "plugins/firebase/FirebasePluginAppDelegate.h"

namespace {

// Each override drops the AppDelegate argument and hands the rest to one shared bridge object, so
// whatever state the bridge keeps at launch is still there for the later life-cycle and
// notification calls.
class FirebaseAppDelegateExtension : public AppDelegateExtension {
 public:
  bool didFinishLaunchingWithOptions(AppDelegate&, lumora::ui::Application& app, const lumora::Value& options,
                                     const std::function<bool()>& launch) override {
    // The launch function is passed on without being called here, so it is the bridge that runs
    // it, and the bridge's result is what the caller gets.
    return firebase_->didFinishLaunchingWithOptions(app, options, launch);
  }
  void applicationDidBecomeActive(AppDelegate&, lumora::ui::Application& app) override {
    firebase_->applicationDidBecomeActive(app);
  }
  void applicationDidEnterBackground(AppDelegate&, lumora::ui::Application& app) override {
    firebase_->applicationDidEnterBackground(app);
  }
  void didRegisterForRemoteNotificationsWithDeviceToken(AppDelegate&, lumora::ui::Application& app,
                                                        const std::vector<std::uint8_t>& token) override {
    firebase_->didRegisterForRemoteNotificationsWithDeviceToken(app, token);
  }
  void didFailToRegisterForRemoteNotificationsWithError(AppDelegate&, lumora::ui::Application& app,
                                                        const std::string& error) override {
    firebase_->didFailToRegisterForRemoteNotificationsWithError(app, error);
  }
  bool didReceiveRemoteNotification(AppDelegate&, lumora::ui::Application& app, const lumora::Value& userInfo,
                                    const std::function<void(lumora::ui::BackgroundFetchResult)>& completion) override {
    // The completion is handed over uncalled; this wrapper does not call it, not even when the
    // bridge returns false.
    return firebase_->didReceiveRemoteNotification(app, userInfo, completion);
  }

 private:
  // Made together with the extension and not replaced afterwards, which is why the overrides use
  // it without a null check.
  std::shared_ptr<FirebasePluginAppDelegate> firebase_ = std::make_shared<FirebasePluginAppDelegate>();
};

}  // namespace

// The class sits in an unnamed namespace, so no other source file can name it and the registration
// has to stand here.
LMR_REGISTER_APP_DELEGATE_EXTENSION(FirebaseAppDelegateExtension);
