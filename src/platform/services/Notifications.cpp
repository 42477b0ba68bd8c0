/*
 * Plays the simulated device's notification center, from the permission question to the tap. A
 * request waits in pending_ until its timer fires; deliver then decides by application state,
 * settings and delegate whether list adds it to delivered_ and shows it through the presenter, and
 * tap takes it out again. mutex_ guards the shared state. Methods copy what they need under it and
 * release it before calling the delegate, presenter, asker or a completion, since these may call
 * back into the center.
 */
#include "platform/services/Notifications.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/foundation/Log.h"
#include "platform/uikit/Application.h"

namespace lumora {
namespace {

void later(std::function<void()> task) { dispatch::mainAsync(std::move(task)); }

// Every state other than Background counts as foreground, so deliver consults the delegate in all
// of them.
bool inForeground() {
  return ui::Application::sharedApplication().applicationState() != ui::ApplicationState::Background;
}

}  // namespace

UserNotificationCenter& UserNotificationCenter::current() {
  static UserNotificationCenter center;
  return center;
}

// The presenter, the asker and nextId_ stay as they are, so notification ids are not handed out
// again after a reset.
void UserNotificationCenter::reset() {
  std::map<std::string, Pending> pending;
  {
    std::lock_guard lock(mutex_);
    delegate_.reset();
    settings_ = {};
    askedOptions_ = 0;
    answer_ = AuthorizationAnswer::Allow;
    questions_.clear();
    categories_.clear();
    delivered_.clear();
    pending.swap(pending_);
    // Marks the timer closures made before the reset as stale. The timers are cancelled only after
    // the lock is released, and one that fires in between sees another generation and stops.
    ++generation_;
  }
  for (auto& [identifier, entry] : pending) entry.timer->cancel();
}

std::shared_ptr<UserNotificationCenterDelegate> UserNotificationCenter::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void UserNotificationCenter::setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

NotificationSettings UserNotificationCenter::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

// The settings are read when the task runs, so a change made after this call is still included.
void UserNotificationCenter::getNotificationSettings(std::function<void(NotificationSettings)> completion) {
  later([this, completion = std::move(completion)] {
    if (completion) completion(settings());
  });
}

void UserNotificationCenter::requestAuthorization(
    unsigned options, std::function<void(bool, std::optional<std::string>)> completion) {
  if (!completion) completion = [](bool, std::optional<std::string>) {};
  std::function<void(unsigned)> asker;
  AuthorizationAnswer mode;
  {
    std::lock_guard lock(mutex_);
    const bool denied = settings_.authorizationStatus == AuthorizationStatus::Denied;
    // Known means authorized, with no option that has not been asked for before. With
    // askedOptions_ at 5, a request for 4 leaves 0 and is answered at once, while 6 leaves 2 and
    // becomes a new question.
    const bool known = settings_.authorizationStatus == AuthorizationStatus::Authorized &&
                       (options & ~askedOptions_) == 0;
    if (denied || known) {
      later([completion, granted = known] { completion(granted, std::nullopt); });
      return;
    }
    // Queued before the asker runs, so an asker that answers at once finds its question here.
    questions_.push_back({options, std::move(completion)});
    mode = answer_;
    asker = asker_;
  }
  if (mode == AuthorizationAnswer::Ask) {
    if (asker) asker(options);
    return;
  }
  // Several requests may each post this task; the first to run answers all waiting questions and
  // the others find none.
  later([this, mode] { finishAuthorization(mode == AuthorizationAnswer::Allow); });
}

// Applies one answer to every waiting question. Swapping the list out under the lock ensures that
// a completion runs only once, even if two answers come together.
void UserNotificationCenter::finishAuthorization(bool allow) {
  std::vector<PendingQuestion> questions;
  std::function<void()> dismiss;
  {
    std::lock_guard lock(mutex_);
    questions.swap(questions_);
    if (answer_ == AuthorizationAnswer::Ask && !questions.empty()) dismiss = dismissAsker_;
    for (const auto& question : questions) {
      askedOptions_ |= question.options;
      // An option in the question takes the answer. One that was not asked for can only move from
      // NotSupported to Disabled, so an earlier grant keeps its setting.
      auto set = [&](unsigned option, NotificationSetting& setting) {
        if (question.options & option) {
          setting = allow ? NotificationSetting::Enabled : NotificationSetting::Disabled;
        } else if (setting == NotificationSetting::NotSupported) {
          setting = NotificationSetting::Disabled;
        }
      };
      // A refusal sets Denied only while nothing has been decided; after an earlier grant the
      // status stays Authorized.
      if (allow) {
        settings_.authorizationStatus = AuthorizationStatus::Authorized;
      } else if (settings_.authorizationStatus == AuthorizationStatus::NotDetermined) {
        settings_.authorizationStatus = AuthorizationStatus::Denied;
      }
      set(AuthorizationOption::Alert, settings_.alertSetting);
      set(AuthorizationOption::Badge, settings_.badgeSetting);
      set(AuthorizationOption::Sound, settings_.soundSetting);
      set(AuthorizationOption::CriticalAlert, settings_.criticalAlertSetting);
      if (allow && (question.options & AuthorizationOption::ProvidesAppNotificationSettings)) {
        settings_.providesAppNotificationSettings = true;
      }
    }
  }
  if (dismiss) dismiss();
  for (auto& question : questions) question.completion(allow, std::nullopt);
}

void UserNotificationCenter::setAuthorizationAnswer(AuthorizationAnswer answer) {
  std::lock_guard lock(mutex_);
  answer_ = answer;
}

AuthorizationAnswer UserNotificationCenter::authorizationAnswer() const {
  std::lock_guard lock(mutex_);
  return answer_;
}

// The asker is called for each question left open in Ask mode. dismiss runs once for an answer
// that settles at least one question, provided the mode is still Ask.
void UserNotificationCenter::setAuthorizationAsker(std::function<void(unsigned)> asker,
                                                   std::function<void()> dismiss) {
  std::lock_guard lock(mutex_);
  asker_ = std::move(asker);
  dismissAsker_ = std::move(dismiss);
}

// Also true for a moment in the other modes, between a request and the main-queue task that
// answers it.
bool UserNotificationCenter::authorizationPending() const {
  std::lock_guard lock(mutex_);
  return !questions_.empty();
}

bool UserNotificationCenter::answerAuthorization(bool allow) {
  if (!authorizationPending()) return false;
  finishAuthorization(allow);
  return true;
}

void UserNotificationCenter::setPresenter(std::shared_ptr<NotificationPresenter> presenter) {
  std::lock_guard lock(mutex_);
  presenter_ = std::move(presenter);
}

void UserNotificationCenter::setNotificationCategories(std::vector<NotificationCategory> categories) {
  std::lock_guard lock(mutex_);
  categories_ = std::move(categories);
}

std::vector<NotificationCategory> UserNotificationCenter::notificationCategories() const {
  std::lock_guard lock(mutex_);
  return categories_;
}

std::optional<NotificationCategory> UserNotificationCenter::categoryNamed(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  for (const auto& category : categories_) {
    if (category.identifier == identifier) return category;
  }
  return std::nullopt;
}

// A request whose identifier is already pending replaces the earlier one: the old timer is
// cancelled first and the entry is overwritten at the end.
void UserNotificationCenter::addNotificationRequest(NotificationRequest request,
                                                    std::function<void(std::optional<std::string>)> completion) {
  if (!completion) completion = [](std::optional<std::string>) {};
  const auto& trigger = request.trigger;
  // Written as a negated comparison, the test also rejects NaN. An interval of 30 passes for a
  // single request but fails for a repeating one, where 60 is the smallest accepted.
  if (trigger.kind != NotificationTriggerKind::TimeInterval || !(trigger.timeInterval > 0) ||
      (trigger.repeats && trigger.timeInterval < 60)) {
    later([completion] { completion("The notification request needs a time interval above 0 (60 when repeating)"); });
    return;
  }
  const std::string identifier = request.identifier;
  std::shared_ptr<dispatch::Timer> previous;
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    if (auto it = pending_.find(identifier); it != pending_.end()) previous = it->second.timer;
    generation = generation_;
  }
  if (previous) previous->cancel();
  auto fire = std::make_shared<std::function<void()>>();
  // Held weakly because a closure that owned itself would never be freed. The timer callbacks hold
  // the strong references.
  std::weak_ptr<std::function<void()>> weakFire = fire;
  *fire = [this, request, generation, weakFire] {
    bool repeat = false;
    {
      std::lock_guard lock(mutex_);
      if (generation != generation_) return;
      // A single request leaves pending_ before delivery, so a delegate that reads pendingRequests
      // no longer sees it; a repeating one stays listed.
      if (!request.trigger.repeats) pending_.erase(request.identifier);
      repeat = request.trigger.repeats;
    }
    deliver(request);
    auto again = weakFire.lock();
    if (repeat && again) {
      // The next interval starts after deliver has returned, so time spent there shifts the later
      // repeats.
      auto timer = dispatch::mainAfter(request.trigger.timeInterval, [again] { (*again)(); });
      std::lock_guard lock(mutex_);
      // deliver runs without the lock, so a reset may have come meanwhile. The timer is then not
      // stored, and if it fires, the generation check at the top stops it.
      if (generation == generation_) pending_[request.identifier] = {request, timer};
    }
  };
  // The timer only fires at a later turn of the main loop, after it is stored below.
  auto timer = dispatch::mainAfter(trigger.timeInterval, [fire] { (*fire)(); });
  {
    std::lock_guard lock(mutex_);
    pending_[identifier] = {request, timer};
  }
  later([completion] { completion(std::nullopt); });
}

std::vector<NotificationRequest> UserNotificationCenter::pendingRequests() const {
  std::lock_guard lock(mutex_);
  std::vector<NotificationRequest> requests;
  // The result is in identifier order, as pending_ is a map, not in the order of firing.
  for (const auto& [identifier, entry] : pending_) requests.push_back(entry.request);
  return requests;
}

std::vector<UserNotification> UserNotificationCenter::deliveredNotifications() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

void UserNotificationCenter::removeAllDeliveredNotifications() {
  std::vector<UserNotification> removed;
  std::shared_ptr<NotificationPresenter> presenter;
  {
    std::lock_guard lock(mutex_);
    removed.swap(delivered_);
    presenter = presenter_;
  }
  if (presenter) {
    for (const auto& notification : removed) presenter->withdraw(notification.id);
  }
}

void UserNotificationCenter::list(const UserNotification& notification) {
  std::shared_ptr<NotificationPresenter> presenter;
  std::optional<std::string> replaced;
  {
    std::lock_guard lock(mutex_);
    // A notification with the identifier of a delivered one takes its place.
    auto it = std::find_if(delivered_.begin(), delivered_.end(), [&](const UserNotification& n) {
      return n.request.identifier == notification.request.identifier;
    });
    if (it != delivered_.end()) {
      // The presenter knows notifications by id, and the replacement has a new one, so the old
      // must be withdrawn explicitly. If "daily" was delivered as 3 and comes again as 7, 3 is
      // withdrawn and 7 is shown and stands last in the list.
      replaced = it->id;
      delivered_.erase(it);
    }
    delivered_.push_back(notification);
    presenter = presenter_;
  }
  if (presenter) {
    if (replaced) presenter->withdraw(*replaced);
    // categoryNamed takes mutex_ itself, so it is called after the block above has released it.
    presenter->show(notification, categoryNamed(notification.request.content.categoryIdentifier));
  }
}

// Returns the notification if it was listed, otherwise an empty result, even when the badge was
// changed.
std::optional<UserNotification> UserNotificationCenter::deliver(NotificationRequest request) {
  UserNotification notification;
  {
    std::lock_guard lock(mutex_);
    notification.id = std::to_string(nextId_++);
    // The name is built from the new id, "notification-4" for id 4, so requests without an
    // identifier do not replace one another.
    if (request.identifier.empty()) request.identifier = "notification-" + notification.id;
  }
  notification.request = std::move(request);
  const auto& content = notification.request.content;
  auto& app = ui::Application::sharedApplication();
  const bool alertsAllowed = settings().alertSetting == NotificationSetting::Enabled;

  // In the background the settings alone decide and the delegate is not asked. The badge comes
  // before the alert check because it does not depend on alerts being allowed.
  if (!inForeground()) {
    if (settings().badgeSetting == NotificationSetting::Enabled && content.badge) {
      app.setApplicationIconBadgeNumber(static_cast<int>(*content.badge));
    }
    if (!alertsAllowed) return std::nullopt;
    list(notification);
    return notification;
  }

  auto delegate = this->delegate();
  if (!delegate) return std::nullopt;
  unsigned options = 0;
  bool answered = false;
  delegate->willPresentNotification(*this, notification, [&](unsigned chosen) {
    options = chosen;
    answered = true;
  });
  // Only an answer given before the delegate returns decides the presentation here.
  if (!answered) return std::nullopt;
  if ((options & PresentationOption::Badge) && content.badge &&
      settings().badgeSetting == NotificationSetting::Enabled) {
    app.setApplicationIconBadgeNumber(static_cast<int>(*content.badge));
  }
  // The delegate's choice does not override the settings: alerts must be enabled as well.
  if ((options & PresentationOption::Alert) && alertsAllowed) {
    list(notification);
    return notification;
  }
  return std::nullopt;
}

// Returns an error text, or an empty result on success. Both errors are returned before anything
// changes, so the notification stays delivered and can be tapped again.
std::optional<std::string> UserNotificationCenter::tap(const std::string& id, const std::string& action) {
  std::optional<UserNotification> found;
  std::shared_ptr<NotificationPresenter> presenter;
  {
    std::lock_guard lock(mutex_);
    for (const auto& notification : delivered_) {
      if (notification.id == id) found = notification;
    }
    presenter = presenter_;
  }
  if (!found) return fmt::format("no delivered notification has the id '{}'", id);

  bool foreground = true;
  std::string actionIdentifier = kNotificationDefaultActionIdentifier;
  if (!action.empty() && action != kNotificationDefaultActionIdentifier) {
    auto category = categoryNamed(found->request.content.categoryIdentifier);
    // Points into the local copy held by category, so what is needed from it is taken before this
    // block ends.
    const NotificationAction* chosen = nullptr;
    if (category) {
      for (const auto& a : category->actions) {
        if (a.identifier == action) chosen = &a;
      }
    }
    if (!chosen) return fmt::format("notification '{}' has no action '{}'", id, action);
    actionIdentifier = chosen->identifier;
    foreground = (chosen->options & NotificationActionOption::Foreground) != 0;
  }
  {
    std::lock_guard lock(mutex_);
    // Erases by id because the lock was released after the lookup and the list may have changed
    // since.
    std::erase_if(delivered_, [&](const UserNotification& n) { return n.id == id; });
  }
  if (presenter) presenter->withdraw(id);

  auto& app = ui::Application::sharedApplication();
  const bool fromBackground = app.applicationState() == ui::ApplicationState::Background;
  // The delegate gets the response after the app has been brought out of the background but before
  // becomeActive. An action without the Foreground option skips both steps.
  if (fromBackground && foreground) app.enterForeground(false);
  if (auto delegate = this->delegate()) {
    delegate->didReceiveNotificationResponse(*this, NotificationResponse{*found, actionIdentifier}, [] {});
  }
  if (foreground) app.becomeActive();
  return std::nullopt;
}

// An unknown id is not an error: the delegate is called without a notification, just as when no id
// is given.
void UserNotificationCenter::openSettings(const std::optional<std::string>& id) {
  std::optional<UserNotification> notification;
  if (id) {
    std::lock_guard lock(mutex_);
    for (const auto& n : delivered_) {
      if (n.id == *id) notification = n;
    }
  }
  if (auto delegate = this->delegate()) delegate->openSettingsForNotification(*this, notification);
}

}  // namespace lumora
