/*
 * Carries application, sign-in and notification events to the shared FirebasePlugin, which is
 * looked up afresh for each call and may be absent, in which case the event is dropped. Launch has
 * to run first: it publishes the instance, configures Firebase and installs the delegates and
 * listeners that call back later. A payload is copied, tagged with messageType and sometimes tap
 * or action, stored as the last message, then delivered. The background flag set by the life-cycle
 * methods steers that tagging and routing. One mutex guards the mutable state and is released
 * before script or the plugin is called.
 */
#include "plugins/firebase/FirebasePluginAppDelegate.h"

#include <fmt/format.h>

#include "platform/firebase/FirebaseApp.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "plugins/firebase/FirebasePlugin.h"

using lumora::Value;
using lumora::firebase::Messaging;

namespace {

// A function-local static is built on first use, with thread-safe initialisation, so the lock
// exists however early instance() is called.
std::mutex& instanceMutex() {
  static std::mutex mutex;
  return mutex;
}

// Held weakly, so the slot never keeps the delegate alive: once its last owner lets go, instance()
// returns nullptr.
std::weak_ptr<FirebasePluginAppDelegate>& instanceSlot() {
  static std::weak_ptr<FirebasePluginAppDelegate> instance;
  return instance;
}

std::shared_ptr<FirebasePlugin> plugin() { return FirebasePlugin::firebasePlugin(); }

bool fcmEnabled() {
  auto p = plugin();
  return p && p->isFCMEnabled();
}

// The text runs as code, so callers must escape any outside value they place in it, as
// onIdTokenChange does with the token.
void script(const std::string& text) {
  if (auto p = plugin()) p->executeGlobalJavascript(text);
}
void logMessage(const std::string& text) {
  if (auto p = plugin()) p->_logMessage(text);
}
void logInfo(const std::string& text) {
  if (auto p = plugin()) p->_logInfo(text);
}
void logError(const std::string& text) {
  if (auto p = plugin()) p->_logError(text);
}
void deliver(const Value& message) {
  if (auto p = plugin()) p->sendNotification(message);
}

// The result points into the payload, so it must not outlive it. A missing or non-object aps gives
// nullptr, which has() accepts.
const Value* apsOf(const Value& payload) {
  if (!payload.is_object()) return nullptr;
  auto aps = payload.find("aps");
  return aps != payload.end() && aps->is_object() ? &*aps : nullptr;
}

// Tests for the key and not its value, so a badge of 0 still counts as a badge.
bool has(const Value* dictionary, const char* key) {
  return dictionary && dictionary->is_object() && dictionary->contains(key);
}

}  // namespace

FirebasePluginAppDelegate::~FirebasePluginAppDelegate() {
  // The listeners may outlive the delegate in the client; they hold it weakly.
}

std::shared_ptr<FirebasePluginAppDelegate> FirebasePluginAppDelegate::instance() {
  std::lock_guard lock(instanceMutex());
  return instanceSlot().lock();
}

// Empties only the slot; a delegate that someone still owns lives on and keeps its state.
void FirebasePluginAppDelegate::resetForTesting() {
  std::lock_guard lock(instanceMutex());
  instanceSlot().reset();
}

std::optional<bool> FirebasePluginAppDelegate::applicationInBackground() const {
  std::lock_guard lock(mutex_);
  return applicationInBackground_;
}

void FirebasePluginAppDelegate::setApplicationInBackground(bool value) {
  std::lock_guard lock(mutex_);
  applicationInBackground_ = value;
}

// Returns a copy made under the lock, so the caller can read it while another message is being
// stored.
Value FirebasePluginAppDelegate::lastMessage() const {
  std::lock_guard lock(mutex_);
  return lastMessage_;
}

void FirebasePluginAppDelegate::setLastMessage(Value message) {
  std::lock_guard lock(mutex_);
  lastMessage_ = std::move(message);
}

// ---- Launch ----

bool FirebasePluginAppDelegate::didFinishLaunchingWithOptions(lumora::ui::Application&, const Value&,
                                                              const std::function<bool()>& launch) {
  launch();
  // Needs the object to be owned by a shared_ptr already; otherwise shared_from_this throws
  // std::bad_weak_ptr.
  auto self = shared_from_this();
  {
    std::lock_guard lock(instanceMutex());
    instanceSlot() = self;
  }

  // An app configured before this point, for instance by the application's own launch, is left as
  // it is.
  if (!lumora::firebase::FirebaseApp::defaultApp()) {
    auto bundle = lumora::Bundle::mainBundle();
    auto path = bundle ? bundle->pathForResource("GoogleService-Info", "plist") : std::nullopt;
    std::optional<lumora::firebase::FirebaseOptions> options;
    if (path) options = lumora::firebase::FirebaseOptions::fromFile(*path);
    // Empty when there is no bundle, no plist or no options from the file; all three cases fall
    // back to the default set-up.
    if (options) {
      logMessage("GoogleService-Info.plist found, setup: the default app is configured with its options");
      lumora::firebase::FirebaseApp::configure(*options);
    } else {
      logError("GoogleService-Info.plist NOT found, setup: the default app is configured with the default set-up");
      lumora::firebase::FirebaseApp::configure();
    }
  }

  auto& center = lumora::UserNotificationCenter::current();
  if (fcmEnabled()) {
    {
      std::lock_guard lock(mutex_);
      savedNotificationDelegate_ = center.delegate();
    }
    center.setDelegate(std::static_pointer_cast<lumora::UserNotificationCenterDelegate>(self));
    Messaging::messaging()->setDelegate(std::static_pointer_cast<lumora::firebase::MessagingDelegate>(self));
  } else {
    // With messaging disabled no delegate is installed and automatic initialisation is turned off.
    // A failure here is only logged, and the launch carries on.
    if (auto off = Messaging::messaging()->setAutoInitEnabled(false); !off) {
      lumora::logf("Firebase messaging: automatic initialisation stays on: {}", off.error().message);
    }
  }

  // The listeners capture a weak pointer, so they neither prolong the delegate's life nor touch it
  // after destruction; a late call does nothing.
  std::weak_ptr<FirebasePluginAppDelegate> weak = self;
  auto auth = lumora::firebase::Auth::auth();
  authStateHandle_ = auth->addStateDidChangeListener([weak](lumora::firebase::Auth&, std::shared_ptr<lumora::firebase::User> user) {
    if (auto d = weak.lock()) d->onAuthStateChange(user);
  });
  idTokenHandle_ = auth->addIDTokenDidChangeListener([weak](lumora::firebase::Auth&, std::shared_ptr<lumora::firebase::User> user) {
    if (auto d = weak.lock()) d->onIdTokenChange(user);
  });

  // The launch counts as background until applicationDidBecomeActive clears the flag, so a push
  // arriving in between is handled as a background one.
  setApplicationInBackground(true);
  return true;
}

void FirebasePluginAppDelegate::onAuthStateChange(const std::shared_ptr<lumora::firebase::User>& user) {
  {
    std::lock_guard lock(mutex_);
    // The first call only sets the flag and tells script nothing, whatever the user is. From the
    // second on, script gets true for a user and false for none.
    if (!authStateFirstCall_) {
      authStateFirstCall_ = true;
      return;
    }
  }
  script(fmt::format("FirebasePlugin._onAuthStateChange({})", user ? "true" : "false"));
}

// Works in two asynchronous steps, first the token and then its details for the provider. Script
// gets a call without arguments when there is no user or the token can't be fetched.
void FirebasePluginAppDelegate::onIdTokenChange(const std::shared_ptr<lumora::firebase::User>& user) {
  if (!user) {
    script("FirebasePlugin._onAuthIdTokenChange()");
    return;
  }
  std::weak_ptr<FirebasePluginAppDelegate> weak = shared_from_this();
  // The user is captured strongly because the second request is made on it from inside this
  // callback.
  user->getIDToken([weak, user](std::optional<std::string> token, std::optional<std::string> error) {
    auto self = weak.lock();
    if (!self) return;
    if (error || !token) {
      script("FirebasePlugin._onAuthIdTokenChange()");
      return;
    }
    {
      std::lock_guard lock(self->mutex_);
      // Listener calls that bring an unchanged token stop here, so script hears of each new value
      // once in a row. Comparing and storing under one lock keeps two concurrent callbacks from
      // both reporting it.
      if (self->lastIdToken_ == token) return;
      self->lastIdToken_ = token;
    }
    const std::string escapedToken = FirebasePlugin::escapeJavascriptString(*token);
    user->getIDTokenResult([escapedToken](std::optional<lumora::firebase::IDTokenResult> result,
                                          std::optional<std::string> error) {
      // The token is already valid at this point, so losing the details costs only providerId;
      // script still receives idToken. The doubled braces are fmt's escape for literal ones.
      if (error || !result) {
        script(fmt::format("FirebasePlugin._onAuthIdTokenChange({{\"idToken\": \"{}\"}})", escapedToken));
      } else {
        script(fmt::format("FirebasePlugin._onAuthIdTokenChange({{\"idToken\": \"{}\", \"providerId\": \"{}\"}})",
                           escapedToken, FirebasePlugin::escapeJavascriptString(result->signInProvider)));
      }
    });
  });
}

void FirebasePluginAppDelegate::authorizationDidComplete(
    const std::optional<lumora::firebase::AppleIDCredential>& credential, const std::optional<std::string>& error) {
  auto p = plugin();
  if (!p) return;
  // The credential decides: an error passed along with one is ignored, and if both are absent the
  // failure reads "unknown error".
  if (credential) {
    p->appleSignInDidComplete(*credential);
  } else {
    p->appleSignInDidFail(error.value_or("unknown error"));
  }
}

// ---- Foreground and background ----

void FirebasePluginAppDelegate::applicationDidBecomeActive(lumora::ui::Application&) {
  // Cleared before the pending notifications are sent, so whatever that triggers already sees the
  // foreground state.
  setApplicationInBackground(false);
  logMessage("Enter foreground");
  script("FirebasePlugin._applicationDidBecomeActive()");
  if (auto p = plugin()) p->sendPendingNotifications();
}

void FirebasePluginAppDelegate::applicationDidEnterBackground(lumora::ui::Application&) {
  setApplicationInBackground(true);
  logMessage("Enter background");
  script("FirebasePlugin._applicationDidEnterBackground()");
}

// ---- Tokens ----

void FirebasePluginAppDelegate::didReceiveRegistrationToken(Messaging&, const std::string& token) {
  logMessage(fmt::format("didReceiveRegistrationToken: {}", token));
  if (auto p = plugin()) p->sendToken(token);
}

void FirebasePluginAppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(
    lumora::ui::Application&, const std::vector<std::uint8_t>& token) {
  if (!fcmEnabled()) return;
  // Messaging takes the raw bytes, while the log and the plugin get the hexadecimal text, which is
  // empty if the conversion yields nothing.
  Messaging::messaging()->setAPNSToken(token);
  auto hex = FirebasePlugin::hexadecimalStringFromData(token).value_or("");
  logMessage(fmt::format("didRegisterForRemoteNotificationsWithDeviceToken: {{length = {}, bytes = 0x{}}}",
                         token.size(), hex));
  if (auto p = plugin()) p->sendApnsToken(hex);
}

void FirebasePluginAppDelegate::didFailToRegisterForRemoteNotificationsWithError(lumora::ui::Application&,
                                                                                 const std::string& error) {
  if (!fcmEnabled()) return;
  logError(fmt::format("didFailToRegisterForRemoteNotificationsWithError: {}", error));
}

// ---- Receipt ----

bool FirebasePluginAppDelegate::isContentAvailable(const Value& payload) {
  const Value* aps = apsOf(payload);
  if (!aps) return false;
  // Accepts the number 1 or true; 2, false and the string "1" do not count. The type is checked
  // before get, so a value of another type is never converted.
  auto isOne = [&](const char* key) {
    auto it = aps->find(key);
    return it != aps->end() && (it->is_number() || it->is_boolean()) &&
           (it->is_boolean() ? it->get<bool>() : it->get<double>() == 1);
  };
  // This key includes the single quotes as part of its name; the plain spelling is tried second.
  if (isOne("'content-available'")) return true;
  return isOne("content-available");
}

bool FirebasePluginAppDelegate::didReceiveRemoteNotification(
    lumora::ui::Application&, const Value& userInfo,
    const std::function<void(lumora::ui::BackgroundFetchResult)>& completion) {
  if (!fcmEnabled()) return false;
  // An absent flag, before launch has ended, compares unequal to true and so counts as foreground.
  const bool inBackground = applicationInBackground() == true;
  const bool contentAvailable = isContentAvailable(userInfo);

  Messaging::messaging()->appDidReceiveMessage(userInfo);
  // A payload that is not an object becomes an empty one, so the keys below can be written. The
  // copy leaves userInfo untouched.
  Value message = userInfo.is_object() ? userInfo : Value::object();
  // An alert makes it a "notification", otherwise it is "data", replacing any messageType sent.
  // With an alert, tap is "background" only for a background push without content-available; in
  // the other cases a tap sent in the payload is removed.
  if (has(apsOf(message), "alert")) {
    message["messageType"] = "notification";
    if (inBackground && !contentAvailable) {
      message["tap"] = "background";
    } else {
      message.erase("tap");
    }
  } else {
    message["messageType"] = "data";
  }
  setLastMessage(message);
  logMessage(fmt::format("didReceiveRemoteNotification: {}", message.dump()));
  if (completion) completion(lumora::ui::BackgroundFetchResult::NewData);

  // Background with content-available skips the local notification but is still delivered.
  // Foreground with content-available does the reverse, and a push without content-available gets
  // both steps in either state.
  if (inBackground && contentAvailable) {
    logError(
        "didReceiveRemoteNotification: omitting foreground notification as content-available:1 so system "
        "notification will be shown");
  } else {
    processMessageForForegroundNotification(message);
  }
  if (!contentAvailable || inBackground) deliver(message);
  return true;
}

// ---- Foreground notification ----

void FirebasePluginAppDelegate::processMessageForForegroundNotification(const Value& message) {
  // The presence of the key is enough; its value is not looked at.
  if (!message.is_object() || !message.contains("notification_foreground")) return;
  std::optional<Value> title, body, sound, badge;
  if (const Value* aps = apsOf(message)) {
    // Sound and badge are taken from aps only when alert is an object. With a plain string alert,
    // everything has to come from the notification_ keys below.
    if (auto alert = aps->find("alert"); alert != aps->end() && alert->is_object()) {
      if (alert->contains("title")) title = (*alert)["title"];
      if (alert->contains("body")) body = (*alert)["body"];
      if (aps->contains("sound")) sound = (*aps)["sound"];
      if (aps->contains("badge")) badge = (*aps)["badge"];
    }
  }
  // These keys win over aps one by one: an aps title "A" and body "B" with notification_title "C"
  // show as "C" and "B".
  if (message.contains("notification_title")) title = message["notification_title"];
  if (message.contains("notification_body")) body = message["notification_body"];
  if (message.contains("notification_ios_sound")) sound = message["notification_ios_sound"];
  if (message.contains("notification_ios_badge")) badge = message["notification_ios_badge"];
  // Without both a title and a body nothing is posted.
  if (!title || !body) return;

  const std::string messageType = lumora::stringOr(message, "messageType", "data");
  // Captures by copy, since the settings may arrive after this method has returned and its locals
  // are gone.
  lumora::UserNotificationCenter::current().getNotificationSettings([=](lumora::NotificationSettings settings) {
    if (settings.alertSetting != lumora::NotificationSetting::Enabled) {
      logError("processMessageForForegroundNotification: cannot show notification as permission denied");
      return;
    }
    // Strings pass unchanged and other values become their JSON text, so a title of 5 shows as
    // "5".
    auto text = [](const Value& v) { return v.is_string() ? v.get<std::string>() : v.dump(); };
    auto bundle = lumora::Bundle::mainBundle();
    lumora::NotificationRequest request;
    request.identifier = "local_notification";
    request.trigger = {lumora::NotificationTriggerKind::TimeInterval, 0.1, false};
    auto& content = request.content;
    content.title = bundle ? bundle->localizedString(text(*title)) : text(*title);
    content.body = bundle ? bundle->localizedString(text(*body)) : text(*body);
    // Keeps the title and body as received; only the displayed content goes through localisation.
    Value aps = {{"alert", {{"title", *title}, {"body", *body}}}};
    // Only a string other than "default" names a custom sound. Anything else plays the default,
    // and aps carries a sound only if the payload had one.
    if (sound && sound->is_string() && sound->get<std::string>() != "default") {
      content.sound = sound->get<std::string>();
      aps["sound"] = *sound;
    } else {
      content.sound = "default";
      if (sound) aps["sound"] = *sound;
    }
    if (badge) aps["badge"] = *badge;
    // Built from these three keys alone, so other payload keys are not carried over. The
    // messageType lets willPresentNotification recognise a re-posted data message.
    content.userInfo = {{"notification_foreground", "true"}, {"messageType", messageType}, {"aps", aps}};
    lumora::UserNotificationCenter::current().addNotificationRequest(request, [](std::optional<std::string> error) {
      if (error) {
        logError(fmt::format("Local Notification failed: {}", *error));
      } else {
        logMessage("Local Notification succeeded");
      }
    });
  });
}

// ---- Presentation ----

unsigned FirebasePluginAppDelegate::presentationOptions(bool alert, bool badge, bool sound) {
  // Combines the flags as bits: alert and sound without badge give Alert | Sound, and three false
  // values give 0.
  unsigned options = 0;
  if (alert) options |= lumora::PresentationOption::Alert;
  if (badge) options |= lumora::PresentationOption::Badge;
  if (sound) options |= lumora::PresentationOption::Sound;
  return options;
}

void FirebasePluginAppDelegate::willPresentNotification(lumora::UserNotificationCenter&,
                                                        const lumora::UserNotification& notification,
                                                        std::function<void(unsigned)> completion) {
  const Value& userInfo = notification.request.content.userInfo;
  Messaging::messaging()->appDidReceiveMessage(userInfo);
  Value message = userInfo.is_object() ? userInfo : Value::object();
  // Read before messageType may be overwritten below. Only the string "data" is kept; a missing or
  // different type becomes "notification".
  const Value receivedType = message.contains("messageType") ? message["messageType"] : Value();
  const bool receivedAsData = receivedType.is_string() && receivedType.get<std::string>() == "data";
  if (!receivedAsData) message["messageType"] = "notification";
  setLastMessage(message);
  logMessage(fmt::format("willPresentNotification: {}", message.dump()));

  // Points into message, so it is taken after the last change to it.
  const Value* aps = apsOf(message);
  const bool alert = has(aps, "alert"), badge = has(aps, "badge"), sound = has(aps, "sound");
  if (message.contains("notification_foreground") && isContentAvailable(message)) {
    logMessage(fmt::format("willPresentNotification: foreground notification alert={}, badge={}, sound={}",
                           alert ? "YES" : "NO", badge ? "YES" : "NO", sound ? "YES" : "NO"));
    if (unsigned options = presentationOptions(alert, badge, sound)) completion(options);
  } else {
    logMessage("willPresentNotification: foreground notification not set");
  }
  // Data messages are stored and logged but not delivered from here, so the re-posted copy of one
  // that script already received does not reach it twice.
  if (!receivedAsData) deliver(message);
}

// ---- Response ----

void FirebasePluginAppDelegate::didReceiveNotificationResponse(lumora::UserNotificationCenter&,
                                                               const lumora::NotificationResponse& response,
                                                               std::function<void()> completion) {
  const Value& userInfo = response.notification.request.content.userInfo;
  Messaging::messaging()->appDidReceiveMessage(userInfo);
  Value message = userInfo.is_object() ? userInfo : Value::object();
  // Overwrites any tap in the payload with the state at the moment of the response; an unset flag
  // gives "foreground".
  message["tap"] = applicationInBackground() == true ? "background" : "foreground";
  if (!message.contains("messageType")) message["messageType"] = "notification";
  // A plain tap on the notification adds no action. A custom button does: an identifier of "REPLY"
  // gives action "REPLY".
  if (!response.actionIdentifier.empty() &&
      response.actionIdentifier != lumora::kNotificationDefaultActionIdentifier) {
    message["action"] = response.actionIdentifier;
  }
  setLastMessage(message);
  logInfo(fmt::format("didReceiveNotificationResponse: {}", message.dump()));
  deliver(message);
  if (completion) completion();
}

void FirebasePluginAppDelegate::openSettingsForNotification(lumora::UserNotificationCenter&,
                                                            const std::optional<lumora::UserNotification>&) {
  if (auto p = plugin()) p->sendOpenNotificationSettings();
}
