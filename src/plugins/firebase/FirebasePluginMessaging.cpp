// FirebasePlugin's messaging actions and the delivery of messages to script.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "bridge/LMRSettings.h"
#include "platform/firebase/Installations.h"
#include "platform/firebase/Messaging.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/uikit/Application.h"
#include "plugins/firebase/FirebasePlugin.h"
#include "plugins/firebase/FirebasePluginAppDelegate.h"
#include "plugins/firebase/FirebasePluginMessageReceiver.h"

using lumora::Value;
using lumora::firebase::Messaging;

namespace {

// Flags shared by the whole process, not by one plugin instance. openSettingsPending remembers a
// settings request that came before script registered for it; registeredForRemoteNotifications
// lets the platform registration run once. Both are read and written under mutex.
struct MessagingState {
  std::mutex mutex;
  bool openSettingsPending = false;
  bool registeredForRemoteNotifications = false;
};

MessagingState& messagingState() {
  static MessagingState s;
  return s;
}

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

}  // namespace

void FirebasePlugin::resetMessagingStateForTesting() {
  std::lock_guard lock(messagingState().mutex);
  messagingState().openSettingsPending = false;
  messagingState().registeredForRemoteNotifications = false;
}

bool FirebasePlugin::applicationInBackground() const {
  // A missing delegate counts like a missing flag: both give nullopt and so true. It takes an
  // explicit false for sendNotification to treat the app as being in the foreground.
  auto delegate = FirebasePluginAppDelegate::instance();
  auto flag = delegate ? delegate->applicationInBackground() : std::nullopt;
  // An absent flag is neither in nor out of the background: messages wait.
  return !(flag && *flag == false);
}

std::vector<Value> FirebasePlugin::notificationStack() const {
  std::lock_guard lock(stackMutex_);
  return notificationStack_;
}

// ---- Delivery ----

void FirebasePlugin::sendNotification(const Value& message) {
  if (FirebasePluginMessageReceiverManager::sendNotification(message)) {
    _logMessage("Message handled by custom receiver");
    return;
  }
  auto callbackId = notificationCallbackId();
  // Script gets the message now if it has registered a callback and the app is in the foreground
  // or immediate delivery is on. With no callback, or in the background without immediate
  // delivery, the message falls through to the queue.
  if (callbackId && (!applicationInBackground() || immediateMessagePayloadDelivery())) {
    // The command has no arguments; it is built to carry the callback id. The callback is kept
    // because further messages use the same id.
    sendPluginDictionaryResultAndKeepCallback(message, LMRInvokedUrlCommand(Value::array(), callbackId, "", ""),
                                              callbackId);
    return;
  }
  std::lock_guard lock(stackMutex_);
  notificationStack_.push_back(message);
  // The queue holds at most kMaxPendingMessages. When it is full, the message just added is taken
  // off again, so the oldest ones stay, in arrival order.
  if (notificationStack_.size() > kMaxPendingMessages) notificationStack_.pop_back();
}

// Sends the queued messages through sendNotification again, so they take the full route: custom
// receivers are asked once more, and a message that still can't be delivered returns to the queue.
void FirebasePlugin::sendPendingNotifications() {
  std::vector<Value> pending;
  {
    std::lock_guard lock(stackMutex_);
    if (!notificationCallbackId() || notificationStack_.empty()) return;
    // Swapping empties the queue and lets the lock go before the loop. sendNotification takes
    // stackMutex_ itself, and messages it queues again land in the fresh list, so the loop can't
    // chase its own output.
    pending.swap(notificationStack_);
  }
  try {
    for (const auto& message : pending) sendNotification(message);
  } catch (const std::exception& exception) {
    handlePluginExceptionWithoutContext(exception);
  }
}

// A token that arrives before script has registered is dropped, not queued: onTokenRefresh fetches
// the current token itself when script registers.
void FirebasePlugin::sendToken(const std::string& token) {
  auto callbackId = tokenRefreshCallbackId();
  if (!callbackId) return;
  sendPluginStringResultAndKeepCallback(token, LMRInvokedUrlCommand(Value::array(), callbackId, "", ""), callbackId);
}

void FirebasePlugin::sendApnsToken(const std::string& token) {
  auto callbackId = apnsTokenRefreshCallbackId();
  if (!callbackId) return;
  sendPluginStringResultAndKeepCallback(token, LMRInvokedUrlCommand(Value::array(), callbackId, "", ""), callbackId);
}

void FirebasePlugin::sendOpenNotificationSettings() {
  auto callbackId = openSettingsCallbackId();
  if (callbackId) {
    sendPluginSuccessAndKeepCallback(callbackId);
    return;
  }
  // No callback yet, so the request is remembered as a single flag. Three requests before
  // onOpenSettings still give script one call.
  std::lock_guard lock(messagingState().mutex);
  messagingState().openSettingsPending = true;
}

// ---- Callback registrations ----

void FirebasePlugin::onMessageReceived(const LMRInvokedUrlCommand& command) {
  {
    // The id must be in place before the flush, since sendPendingNotifications returns at once
    // without one.
    std::lock_guard lock(callbackMutex_);
    notificationCallbackId_ = command.callbackId();
  }
  sendPendingNotifications();
}

void FirebasePlugin::onTokenRefresh(const LMRInvokedUrlCommand& command) {
  {
    std::lock_guard lock(callbackMutex_);
    tokenRefreshCallbackId_ = command.callbackId();
  }
  // The token may arrive after the plugin is gone. The weak pointer lets it be destroyed
  // meanwhile, and the callback then does nothing.
  std::weak_ptr<LMRPlugin> weak = weak_from_this();
  _getToken([weak](std::optional<std::string> token, Error error) {
    auto self = std::static_pointer_cast<FirebasePlugin>(weak.lock());
    if (self && token && !error) self->sendToken(*token);
  });
}

void FirebasePlugin::onApnsTokenReceived(const LMRInvokedUrlCommand& command) {
  {
    std::lock_guard lock(callbackMutex_);
    apnsTokenRefreshCallbackId_ = command.callbackId();
  }
  if (auto token = getAPNSToken()) sendApnsToken(*token);
}

void FirebasePlugin::onOpenSettings(const LMRInvokedUrlCommand& command) {
  {
    std::lock_guard lock(callbackMutex_);
    openSettingsCallbackId_ = command.callbackId();
  }
  bool pending;
  {
    // Reading and clearing under one lock hands a remembered request to one registration, so a
    // second onOpenSettings isn't told of it again.
    std::lock_guard lock(messagingState().mutex);
    pending = messagingState().openSettingsPending;
    messagingState().openSettingsPending = false;
  }
  if (pending) sendPluginSuccessAndKeepCallback(command.callbackId());
}

// ---- Tokens ----

void FirebasePlugin::_getToken(std::function<void(std::optional<std::string>, Error)> completion) {
  Messaging::messaging()->token(std::move(completion));
}

std::optional<std::string> FirebasePlugin::hexadecimalStringFromData(const std::vector<std::uint8_t>& data) {
  // No bytes means no token, which callers must be able to tell from a text. Otherwise each byte
  // gives two lower-case digits, zero-padded: the bytes 10 and 255 become "0aff".
  if (data.empty()) return std::nullopt;
  std::string text;
  text.reserve(data.size() * 2);
  for (auto byte : data) text += fmt::format("{:02x}", byte);
  return text;
}

std::optional<std::string> FirebasePlugin::getAPNSToken() {
  return hexadecimalStringFromData(Messaging::messaging()->apnsToken());
}

void FirebasePlugin::getToken(const LMRInvokedUrlCommand& command) {
  // Unlike onTokenRefresh, this holds the plugin strongly until the token arrives, because a
  // command is waiting for its answer.
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  _getToken([self, command](std::optional<std::string> token, Error error) {
    self->handleStringResultWithPotentialError(error, command, token.value_or(""));
  });
}

void FirebasePlugin::getAPNSToken(const LMRInvokedUrlCommand& command) {
  // Having no APNs token yet is not an error: the command succeeds without a value, so script must
  // allow for an absent token.
  if (auto token = getAPNSToken()) {
    sendPluginStringResult(*token, command, command.callbackId());
  } else {
    sendPluginSuccess(command);
  }
}

// ---- Permissions ----

void FirebasePlugin::_hasPermission(std::function<void(bool)> completion) {
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  lumora::UserNotificationCenter::current().getNotificationSettings(
      [self, completion = std::move(completion)](lumora::NotificationSettings settings) {
        // The alert setting alone decides: an app allowed sounds or badges but no alerts counts as
        // having no permission.
        const bool enabled = settings.alertSetting == lumora::NotificationSetting::Enabled;
        // Asking has a side effect: when alerts are enabled, the app is registered for remote
        // notifications before the completion runs. Repeated questions don't register twice, as
        // registerForRemoteNotifications keeps a flag.
        if (enabled) self->registerForRemoteNotifications();
        lumora::logf("_hasPermission: {}", yesNo(enabled));
        if (completion) completion(enabled);
      });
}

// Works like _hasPermission but looks at the critical alert setting, so the two can give different
// answers for the same user. It also registers for remote notifications when enabled.
void FirebasePlugin::_hasCriticalPermission(std::function<void(bool)> completion) {
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  lumora::UserNotificationCenter::current().getNotificationSettings(
      [self, completion = std::move(completion)](lumora::NotificationSettings settings) {
        const bool enabled = settings.criticalAlertSetting == lumora::NotificationSetting::Enabled;
        if (enabled) self->registerForRemoteNotifications();
        lumora::logf("_hasCriticalPermission: {}", yesNo(enabled));
        if (completion) completion(enabled);
      });
}

void FirebasePlugin::hasPermission(const LMRInvokedUrlCommand& command) {
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  _hasPermission([self, command](bool enabled) { self->sendPluginBoolResult(enabled, command, command.callbackId()); });
}

void FirebasePlugin::hasCriticalPermission(const LMRInvokedUrlCommand& command) {
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  _hasCriticalPermission(
      [self, command](bool enabled) { self->sendPluginBoolResult(enabled, command, command.callbackId()); });
}

// While the question is open the plugin is the notification centre's delegate and
// passes what the centre tells it on to the delegate it replaced; whatever the
// answer, that delegate is put back, so no notification or tap goes unheard.
void FirebasePlugin::requestAuthorization(const LMRInvokedUrlCommand& command, unsigned options, bool critical) {
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  auto asDelegate = std::static_pointer_cast<lumora::UserNotificationCenterDelegate>(self);
  auto& center = lumora::UserNotificationCenter::current();
  {
    auto current = center.delegate();
    std::lock_guard lock(callbackMutex_);
    // If an earlier request is still open, the plugin is already the delegate. Saving it then
    // would overwrite the real one and leave replacedNotificationDelegate nothing to forward to.
    if (current != asDelegate) savedNotificationDelegate_ = current;
  }
  center.setDelegate(asDelegate);
  center.requestAuthorization(options, [self, command, critical](bool granted, Error error) {
    lumora::logf("requestAuthorizationWithOptions: granted={}", yesNo(granted));
    // The delegate goes back first, on refusal and error too, so it is in place before script
    // hears the answer.
    self->restoreNotificationDelegate();
    // A critical grant doesn't register here; _hasCriticalPermission does so when it next finds
    // the setting enabled.
    if (!critical && granted && !error) self->registerForRemoteNotifications();
    self->handleBoolResultWithPotentialError(error, command, granted);
  });
}

std::shared_ptr<lumora::UserNotificationCenterDelegate> FirebasePlugin::replacedNotificationDelegate() const {
  std::shared_ptr<lumora::UserNotificationCenterDelegate> replaced;
  {
    std::lock_guard lock(callbackMutex_);
    replaced = savedNotificationDelegate_.lock();
  }
  // The saved pointer is weak, so it yields nothing when no delegate was saved or the saved one
  // has since been destroyed. The app delegate then takes its place.
  if (!replaced) replaced = FirebasePluginAppDelegate::instance();
  // The plugin must not be its own target: the forwarding methods would call themselves without
  // end. Null tells them that there is nobody to pass the call to.
  if (replaced.get() == static_cast<const lumora::UserNotificationCenterDelegate*>(this)) return nullptr;
  return replaced;
}

void FirebasePlugin::restoreNotificationDelegate() {
  auto& center = lumora::UserNotificationCenter::current();
  // Another delegate set meanwhile stays.
  if (center.delegate().get() != static_cast<lumora::UserNotificationCenterDelegate*>(this)) return;
  // With two requests open, the first answer puts the delegate back, and the second finds the
  // plugin no longer installed and leaves it alone. If there is nobody to restore, the centre's
  // delegate is set to null.
  center.setDelegate(replacedNotificationDelegate());
}

void FirebasePlugin::willPresentNotification(lumora::UserNotificationCenter& center,
                                             const lumora::UserNotification& notification,
                                             std::function<void(unsigned)> completion) {
  if (auto replaced = replacedNotificationDelegate()) {
    replaced->willPresentNotification(center, notification, std::move(completion));
  }
}

void FirebasePlugin::didReceiveNotificationResponse(lumora::UserNotificationCenter& center,
                                                    const lumora::NotificationResponse& response,
                                                    std::function<void()> completion) {
  if (auto replaced = replacedNotificationDelegate()) {
    replaced->didReceiveNotificationResponse(center, response, std::move(completion));
  } else if (completion) {
    // With nobody to forward to, completion is called here so that the centre isn't left waiting
    // for the response to be handled.
    completion();
  }
}

void FirebasePlugin::openSettingsForNotification(lumora::UserNotificationCenter& center,
                                                 const std::optional<lumora::UserNotification>& notification) {
  if (auto replaced = replacedNotificationDelegate()) replaced->openSettingsForNotification(center, notification);
}

void FirebasePlugin::grantPermission(const LMRInvokedUrlCommand& command) {
  lumora::logLine("grantPermission");
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  const bool inAppSettings = lmr_boolValue(command.argumentAtIndex(0));
  // The current state is checked first, and a permission already granted is answered with an error
  // instead of a new question. By then _hasPermission has already asked for remote registration.
  _hasPermission([self, command, inAppSettings](bool enabled) {
    if (enabled) {
      self->sendPluginErrorWithMessage(
          "Permission is already granted - call hasPermission() to check before calling grantPermission()", command);
      return;
    }
    unsigned options = lumora::AuthorizationOption::Badge | lumora::AuthorizationOption::Sound |
                       lumora::AuthorizationOption::Alert;
    if (inAppSettings) options |= lumora::AuthorizationOption::ProvidesAppNotificationSettings;
    self->requestAuthorization(command, options, false);
  });
}

void FirebasePlugin::grantCriticalPermission(const LMRInvokedUrlCommand& command) {
  lumora::logLine("grantCriticalPermission");
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  _hasCriticalPermission([self, command](bool enabled) {
    if (enabled) {
      self->sendPluginErrorWithMessage("Critical permission is already granted - call hasCriticalPermission() to "
                                       "check before calling grantCriticalPermission()",
                                       command);
      return;
    }
    self->requestAuthorization(command, lumora::AuthorizationOption::CriticalAlert, true);
  });
}

void FirebasePlugin::registerForRemoteNotifications() {
  lumora::logLine("registerForRemoteNotifications");
  {
    std::lock_guard lock(messagingState().mutex);
    // Checked and set under one lock, so of two threads arriving together one registers. The flag
    // is set before the platform is called and stays set until resetMessagingStateForTesting;
    // later calls return here whatever the registration's outcome.
    if (messagingState().registeredForRemoteNotifications) return;
    messagingState().registeredForRemoteNotifications = true;
  }
  runOnMainThread([] { lumora::ui::Application::sharedApplication().registerForRemoteNotifications(); });
}

// ---- Badge, automatic initialisation ----

namespace {

// The badge is an int: a number outside its range is held to the nearest end
// (fractions are cut, as the platform's integer reading does).
int badgeNumber(const Value& number) {
  // The value is worked out as a double, which holds both int limits exactly, so the range checks
  // are exact. 5000000000 becomes 2147483647, -7.9 becomes -7 and true becomes 1.
  constexpr double kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
  double value = 0;
  // (Unsigned first: the JSON type counts unsigned numbers as integers too.)
  if (number.is_number_unsigned()) {
    // Read as unsigned, since a number above the signed 64-bit range would come out negative
    // through the signed branch and be held to the wrong end.
    value = static_cast<double>(number.get<std::uint64_t>());
  } else if (number.is_number_integer()) {
    value = static_cast<double>(number.get<std::int64_t>());
  } else if (number.is_number_float()) {
    value = std::trunc(number.get<double>());
  } else if (number.is_boolean()) {
    value = number.get<bool>() ? 1 : 0;
  } else if (number.is_string()) {
    // Text is read from its leading digits: "12 new" gives 12, and "new" gives 0. strtoll stops at
    // the 64-bit limits, and the int limits apply below.
    value = static_cast<double>(std::strtoll(number.get<std::string>().c_str(), nullptr, 10));
  }
  // Comparisons with NaN are false, so it would slip past both range checks into an undefined
  // cast.
  if (std::isnan(value)) return 0;
  if (value < kMin) return std::numeric_limits<int>::min();
  if (value > kMax) return std::numeric_limits<int>::max();
  return static_cast<int>(value);
}

}  // namespace

void FirebasePlugin::setBadgeNumber(const LMRInvokedUrlCommand& command) {
  const int badge = badgeNumber(command.argumentAtIndex(0));
  runOnMainThread([badge] { lumora::ui::Application::sharedApplication().setApplicationIconBadgeNumber(badge); });
  sendPluginSuccess(command);
}

void FirebasePlugin::getBadgeNumber(const LMRInvokedUrlCommand& command) {
  int badge = 0;
  // The block writes to a local by reference, so runOnMainThread must have finished it before
  // returning; otherwise badge would be read too early.
  runOnMainThread([&badge] { badge = lumora::ui::Application::sharedApplication().applicationIconBadgeNumber(); });
  reply(LMRPluginResult::messageAsInt(LMRCommandStatusOK, badge), command.callbackId(), false);
}

void FirebasePlugin::clearAllNotifications(const LMRInvokedUrlCommand& command) {
  runOnMainThread([] {
    auto& app = lumora::ui::Application::sharedApplication();
    // Going through 1 makes the step to 0 a real change even if the badge already stood at 0.
    app.setApplicationIconBadgeNumber(1);
    app.setApplicationIconBadgeNumber(0);
    // Bringing the badge to zero clears the app's delivered notifications on the device.
    lumora::UserNotificationCenter::current().removeAllDeliveredNotifications();
  });
  sendPluginSuccess(command);
}

void FirebasePlugin::setAutoInitEnabled(const LMRInvokedUrlCommand& command) {
  const bool enabled = lmr_boolValue(command.argumentAtIndex(0));
  Error error;
  runOnMainThread([enabled, &error] {
    if (auto set = Messaging::messaging()->setAutoInitEnabled(enabled); !set) error = set.error().message;
  });
  handleEmptyResultWithPotentialError(error, command);
}

void FirebasePlugin::isAutoInitEnabled(const LMRInvokedUrlCommand& command) {
  bool enabled = false;
  runOnMainThread([&enabled] { enabled = Messaging::messaging()->isAutoInitEnabled(); });
  sendPluginBoolResult(enabled, command, command.callbackId());
}

// ---- Topics, deletion ----

namespace {

// The first argument as a topic name: texts as they are, null as empty text, anything else as its
// JSON, so the number 42 gives "42".
std::string topicOf(const LMRInvokedUrlCommand& command) {
  Value topic = command.argumentAtIndex(0);
  if (topic.is_string()) return topic.get<std::string>();
  if (topic.is_null()) return "";
  return topic.dump();
}

}  // namespace

// The immediate OK keeps the callback, so that the client's outcome, answered after
// it on the same callback id, still reaches script (the script module waits for it).
void FirebasePlugin::subscribe(const LMRInvokedUrlCommand& command) {
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  // Sent before the client is called, since its outcome could arrive at once and would then
  // overtake this first answer.
  sendPluginSuccessAndKeepCallback(command.callbackId());
  Messaging::messaging()->subscribeToTopic(
      topicOf(command), [self, command](Error error) { self->handleEmptyResultWithPotentialError(error, command); });
}

void FirebasePlugin::unsubscribe(const LMRInvokedUrlCommand& command) {
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  sendPluginSuccessAndKeepCallback(command.callbackId());
  Messaging::messaging()->unsubscribeFromTopic(
      topicOf(command), [self, command](Error error) { self->handleEmptyResultWithPotentialError(error, command); });
}

void FirebasePlugin::unregister(const LMRInvokedUrlCommand& command) {
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  Messaging::messaging()->deleteToken([self, command](Error deleteError) {
    if (!Messaging::messaging()->isAutoInitEnabled()) {
      self->handleEmptyResultWithPotentialError(deleteError, command);
      return;
    }
    // With automatic initialisation on, a new token is requested straight after the deletion, even
    // a failed one, and the command waits for both. The new token is ignored here; of two errors,
    // the deletion's is reported.
    self->_getToken([self, command, deleteError](std::optional<std::string>, Error tokenError) {
      self->handleEmptyResultWithPotentialError(deleteError ? deleteError : tokenError, command);
    });
  });
}

// ---- Channels (nothing to do on this platform) ----

void FirebasePlugin::createChannel(const LMRInvokedUrlCommand& command) { listChannels(command); }
void FirebasePlugin::setDefaultChannel(const LMRInvokedUrlCommand& command) { listChannels(command); }
void FirebasePlugin::deleteChannel(const LMRInvokedUrlCommand& command) { listChannels(command); }

// The four channel actions end here and answer success without a value, so script gets an OK but
// no list of channels.
void FirebasePlugin::listChannels(const LMRInvokedUrlCommand& command) {
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  runInBackground(command, [self, command] { self->sendPluginSuccess(command); });
}

// ---- Actionable notifications ----

std::vector<lumora::NotificationCategory> FirebasePlugin::categoriesFromActionsJson(const std::string& text) {
  // Turns text such as
  // {"PushNotificationActions":[{"category":"news","actions":[{"id":"open","title":"Open","foreground":true}]}]}
  // into one category "news" with one foreground action "open". Text of another shape gives an
  // empty list, and a faulty entry is skipped without losing its neighbours.
  std::vector<lumora::NotificationCategory> categories;
  auto json = lumora::parseJson(text, false);
  if (!json || !json->is_object()) return categories;
  auto list = json->find("PushNotificationActions");
  if (list == json->end() || !list->is_array()) return categories;
  auto bundle = lumora::Bundle::mainBundle();
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    auto identifier = entry.find("category");
    if (identifier == entry.end() || !identifier->is_string()) continue;
    lumora::NotificationCategory category;
    category.identifier = identifier->get<std::string>();
    if (auto actions = entry.find("actions"); actions != entry.end() && actions->is_array()) {
      for (const auto& action : *actions) {
        if (!action.is_object()) continue;
        auto id = action.find("id");
        auto title = action.find("title");
        // An action needs both id and title as texts. One that lacks either is left out, while its
        // category stays, even with no actions at all.
        if (id == action.end() || !id->is_string() || title == action.end() || !title->is_string()) continue;
        lumora::NotificationAction built;
        built.identifier = id->get<std::string>();
        const std::string key = title->get<std::string>();
        // The title is used as a key into the bundle's localised strings; without a bundle the key
        // itself becomes the title.
        built.title = bundle ? bundle->localizedString(key) : key;
        if (auto f = action.find("foreground"); f != action.end() && lmr_boolValue(*f)) {
          built.options |= lumora::NotificationActionOption::Foreground;
        }
        if (auto d = action.find("destructive"); d != action.end() && lmr_boolValue(*d)) {
          built.options |= lumora::NotificationActionOption::Destructive;
        }
        category.actions.push_back(std::move(built));
      }
    }
    categories.push_back(std::move(category));
  }
  return categories;
}

void FirebasePlugin::setActionableNotifications() {
  auto& center = lumora::NotificationCenter::defaultCenter();
  // Calling this again replaces the observer; with two registered, each id change would run
  // sendNewInstallationId twice.
  if (installationIDObserver_) center.removeObserver(installationIDObserver_);
  std::weak_ptr<LMRPlugin> weak = weak_from_this();
  installationIDObserver_ = center.addObserver(this, lumora::firebase::kInstallationIDDidChangeNotification, nullptr,
                                               [weak](const lumora::Notification&) {
                                                 if (auto self = std::static_pointer_cast<FirebasePlugin>(weak.lock())) {
                                                   self->sendNewInstallationId();
                                                 }
                                               });
  // The observer is set up before this check, so installation id changes reach script even with
  // FCM disabled; the categories below are skipped.
  if (!isFCMEnabled_) return;
  auto bundle = lumora::Bundle::mainBundle();
  auto path = bundle ? bundle->pathForResource("pn-actions", "json") : std::nullopt;
  if (!path) return;
  auto text = lumora::readFile(*path);
  // A file that is found but can't be read counts as one without categories: an empty list is
  // still set.
  lumora::UserNotificationCenter::current().setNotificationCategories(categoriesFromActionsJson(text.value_or("")));
}
