// The user notification centre of the simulated device: the app's authorisation,
// its categories of actionable notifications, local notification requests with
// time-interval triggers, the delegate's presentation and response calls and the
// list of delivered notifications.
//
// App side: the operations a notifications framework offers an app. Completions
// run on the main thread at a later turn. Device side (the push service, the
// command line, tests; main thread): how the person answers the authorisation
// question, delivering, tapping and the settings request.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Value.h"

namespace lumora {

enum class AuthorizationStatus { NotDetermined, Denied, Authorized };
enum class NotificationSetting { NotSupported, Disabled, Enabled };

struct NotificationSettings {
  AuthorizationStatus authorizationStatus = AuthorizationStatus::NotDetermined;
  NotificationSetting alertSetting = NotificationSetting::NotSupported;
  NotificationSetting badgeSetting = NotificationSetting::NotSupported;
  NotificationSetting soundSetting = NotificationSetting::NotSupported;
  NotificationSetting criticalAlertSetting = NotificationSetting::NotSupported;
  bool providesAppNotificationSettings = false;
};

// Options of an authorisation request (a bit set).
namespace AuthorizationOption {
inline constexpr unsigned Badge = 1 << 0;
inline constexpr unsigned Sound = 1 << 1;
inline constexpr unsigned Alert = 1 << 2;
inline constexpr unsigned CriticalAlert = 1 << 4;
inline constexpr unsigned ProvidesAppNotificationSettings = 1 << 5;
}  // namespace AuthorizationOption

// How a notification is presented while the app is in the foreground (a bit set).
namespace PresentationOption {
inline constexpr unsigned Badge = 1 << 0;
inline constexpr unsigned Sound = 1 << 1;
inline constexpr unsigned Alert = 1 << 2;
}  // namespace PresentationOption

namespace NotificationActionOption {
inline constexpr unsigned AuthenticationRequired = 1 << 0;
inline constexpr unsigned Destructive = 1 << 1;
inline constexpr unsigned Foreground = 1 << 2;
}  // namespace NotificationActionOption

// The action identifier of a plain tap on the notification.
inline constexpr const char* kNotificationDefaultActionIdentifier = "UNNotificationDefaultActionIdentifier";

struct NotificationAction {
  std::string identifier;
  std::string title;
  unsigned options = 0;
  bool operator==(const NotificationAction&) const = default;
};

struct NotificationCategory {
  std::string identifier;
  std::vector<NotificationAction> actions;
  std::vector<std::string> intentIdentifiers;
  unsigned options = 0;
  bool operator==(const NotificationCategory&) const = default;
};

enum class NotificationTriggerKind { Push, TimeInterval };

struct NotificationTrigger {
  NotificationTriggerKind kind = NotificationTriggerKind::Push;
  double timeInterval = 0;
  bool repeats = false;
};

struct NotificationContent {
  std::string title;
  std::string body;
  // "default" for the default sound, another name for a named one; none: silent.
  std::optional<std::string> sound;
  std::optional<std::int64_t> badge;
  std::string categoryIdentifier;
  Value userInfo = Value::object();
};

struct NotificationRequest {
  std::string identifier;
  NotificationContent content;
  NotificationTrigger trigger;
};

// A notification as the delegate and the delivered list see it. `id` is the
// device's own number for it, unique for the life of the process.
struct UserNotification {
  std::string id;
  NotificationRequest request;
};

struct NotificationResponse {
  UserNotification notification;
  std::string actionIdentifier;
};

class UserNotificationCenter;

class UserNotificationCenterDelegate {
 public:
  virtual ~UserNotificationCenterDelegate() = default;
  // A notification arrives while the app is in the foreground; `completion` takes
  // the presentation options (not calling it presents nothing).
  virtual void willPresentNotification(UserNotificationCenter& center, const UserNotification& notification,
                                       std::function<void(unsigned options)> completion) {}
  // The person opened a notification or chose one of its actions.
  virtual void didReceiveNotificationResponse(UserNotificationCenter& center, const NotificationResponse& response,
                                              std::function<void()> completion) {
    completion();
  }
  // The person asked for the app's notification settings.
  virtual void openSettingsForNotification(UserNotificationCenter& center,
                                          const std::optional<UserNotification>& notification) {}
};

// Shows delivered notifications outside the app (the desktop), and hears taps there.
class NotificationPresenter {
 public:
  virtual ~NotificationPresenter() = default;
  virtual void show(const UserNotification& notification, const std::optional<NotificationCategory>& category) = 0;
  virtual void withdraw(const std::string& id) = 0;
};

enum class AuthorizationAnswer { Allow, Deny, Ask };

class UserNotificationCenter {
 public:
  static UserNotificationCenter& current();

  UserNotificationCenter() = default;
  UserNotificationCenter(const UserNotificationCenter&) = delete;
  UserNotificationCenter& operator=(const UserNotificationCenter&) = delete;

  // Back to a new device's state: not determined, no categories, nothing delivered
  // or pending, no delegate, answer Allow. The presenter and asker stay.
  void reset();

  // ---- App side ----
  std::shared_ptr<UserNotificationCenterDelegate> delegate() const;
  void setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate);
  void getNotificationSettings(std::function<void(NotificationSettings)> completion);
  // The first request asks the person (see setAuthorizationAnswer); later ones are
  // answered from the stored decision, except that options not asked for before
  // are asked for again while authorised.
  void requestAuthorization(unsigned options,
                            std::function<void(bool granted, std::optional<std::string> error)> completion);
  void setNotificationCategories(std::vector<NotificationCategory> categories);
  std::vector<NotificationCategory> notificationCategories() const;
  // Schedules a local notification; a request with the identifier of a pending one
  // replaces it. Only time-interval triggers of more than 0 seconds (60 or more
  // when repeating) are accepted.
  void addNotificationRequest(NotificationRequest request,
                              std::function<void(std::optional<std::string> error)> completion = {});
  std::vector<UserNotification> deliveredNotifications() const;
  void removeAllDeliveredNotifications();

  // ---- Device side (main thread) ----
  NotificationSettings settings() const;
  void setAuthorizationAnswer(AuthorizationAnswer answer);
  AuthorizationAnswer authorizationAnswer() const;
  // With Ask, told of each question (the options asked for) so that it can show it.
  // `dismiss` runs when a question shown by it has been answered (by whatever means).
  void setAuthorizationAsker(std::function<void(unsigned options)> asker, std::function<void()> dismiss = {});
  bool authorizationPending() const;
  // Answers the question waiting; false when none waits.
  bool answerAuthorization(bool allow);
  void setPresenter(std::shared_ptr<NotificationPresenter> presenter);

  // A notification arrives: in the foreground the delegate decides how it is
  // presented (and nothing is listed unless it is presented); in the background it
  // is listed and shown. Returns the delivered notification when it was listed.
  std::optional<UserNotification> deliver(NotificationRequest request);
  // The person opens delivered notification `id`, with `action` (empty: a plain
  // tap). From the background the app enters the foreground, the delegate hears
  // the response, then the app becomes active; an action without the foreground
  // option is answered in the background. An error text, or nothing.
  std::optional<std::string> tap(const std::string& id, const std::string& action = {});
  // The person asks for the app's notification settings.
  void openSettings(const std::optional<std::string>& id = std::nullopt);
  // Local requests waiting for their trigger.
  std::vector<NotificationRequest> pendingRequests() const;

 private:
  void list(const UserNotification& notification);
  std::optional<NotificationCategory> categoryNamed(const std::string& identifier) const;
  void finishAuthorization(bool allow);

  mutable std::mutex mutex_;
  std::weak_ptr<UserNotificationCenterDelegate> delegate_;
  NotificationSettings settings_;
  unsigned askedOptions_ = 0;
  AuthorizationAnswer answer_ = AuthorizationAnswer::Allow;
  std::function<void(unsigned)> asker_;
  std::function<void()> dismissAsker_;
  struct PendingQuestion {
    unsigned options;
    std::function<void(bool, std::optional<std::string>)> completion;
  };
  std::vector<PendingQuestion> questions_;
  std::vector<NotificationCategory> categories_;
  std::vector<UserNotification> delivered_;
  struct Pending {
    NotificationRequest request;
    std::shared_ptr<dispatch::Timer> timer;
  };
  std::map<std::string, Pending> pending_;
  std::shared_ptr<NotificationPresenter> presenter_;
  std::uint64_t nextId_ = 1;
  std::uint64_t generation_ = 0;
};

}  // namespace lumora
