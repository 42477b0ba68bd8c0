// The Firebase side of the application delegate: wraps the launch (the app's own
// launch first, then Firebase is configured and the delegates installed), tracks
// whether the app is in the background, and is the notification centre's and the
// push-messaging client's delegate. It turns received payloads into messages for
// script, re-posting them as local notifications when they ask to be shown in the
// foreground. Everything reaches script through the shared FirebasePlugin.
//
// The application's AppDelegate makes one and forwards its launch, life-cycle and
// remote-notification calls to it (src/app/AppDelegateFirebase.cpp).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/firebase/Auth.h"
#include "platform/firebase/AuthConsent.h"
#include "platform/firebase/Messaging.h"
#include "platform/foundation/Value.h"
#include "platform/services/Notifications.h"
#include "platform/uikit/Application.h"

class FirebasePluginAppDelegate : public lumora::UserNotificationCenterDelegate,
                                  public lumora::firebase::MessagingDelegate,
                                  public std::enable_shared_from_this<FirebasePluginAppDelegate> {
 public:
  ~FirebasePluginAppDelegate() override;

  // The delegate whose launch ran; nullptr before.
  static std::shared_ptr<FirebasePluginAppDelegate> instance();
  static void resetForTesting();

  // Absent until the launch ends; true after it and after entering the background,
  // false after becoming active.
  std::optional<bool> applicationInBackground() const;

  // The wrapper: `launch` runs the application's own launch. Answers true.
  bool didFinishLaunchingWithOptions(lumora::ui::Application& app, const lumora::Value& options,
                                     const std::function<bool()>& launch);
  void applicationDidBecomeActive(lumora::ui::Application& app);
  void applicationDidEnterBackground(lumora::ui::Application& app);
  void didRegisterForRemoteNotificationsWithDeviceToken(lumora::ui::Application& app,
                                                        const std::vector<std::uint8_t>& token);
  void didFailToRegisterForRemoteNotificationsWithError(lumora::ui::Application& app, const std::string& error);
  // False (not taken) while messaging is disabled.
  bool didReceiveRemoteNotification(lumora::ui::Application& app, const lumora::Value& userInfo,
                                    const std::function<void(lumora::ui::BackgroundFetchResult)>& completion);

  void processMessageForForegroundNotification(const lumora::Value& message);
  static bool isContentAvailable(const lumora::Value& payload);
  // The presentation options for whether aps has an alert, a badge and a sound.
  static unsigned presentationOptions(bool alert, bool badge, bool sound);

  // Notification centre delegate.
  void willPresentNotification(lumora::UserNotificationCenter& center, const lumora::UserNotification& notification,
                               std::function<void(unsigned options)> completion) override;
  void didReceiveNotificationResponse(lumora::UserNotificationCenter& center,
                                      const lumora::NotificationResponse& response,
                                      std::function<void()> completion) override;
  void openSettingsForNotification(lumora::UserNotificationCenter& center,
                                   const std::optional<lumora::UserNotification>& notification) override;

  // Push-messaging delegate.
  void didReceiveRegistrationToken(lumora::firebase::Messaging& messaging, const std::string& token) override;

  // Sign in with Apple: the request's delegate. A credential or an error text; the
  // shared plugin answers the request's callback.
  void authorizationDidComplete(const std::optional<lumora::firebase::AppleIDCredential>& credential,
                                const std::optional<std::string>& error);

  // The most recent payload taken by a handler (with its added keys).
  lumora::Value lastMessage() const;

 private:
  void setApplicationInBackground(bool value);
  void setLastMessage(lumora::Value message);
  void onAuthStateChange(const std::shared_ptr<lumora::firebase::User>& user);
  void onIdTokenChange(const std::shared_ptr<lumora::firebase::User>& user);

  mutable std::mutex mutex_;
  std::optional<bool> applicationInBackground_;
  lumora::Value lastMessage_;
  std::weak_ptr<lumora::UserNotificationCenterDelegate> savedNotificationDelegate_;
  lumora::firebase::Auth::ListenerHandle authStateHandle_ = 0;
  lumora::firebase::Auth::ListenerHandle idTokenHandle_ = 0;
  bool authStateFirstCall_ = false;
  std::optional<std::string> lastIdToken_;
};
