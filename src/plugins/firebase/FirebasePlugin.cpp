/*
 * Registers the plugin's script actions, starts the plugin, and provides the replies, script
 * delivery, flags and ids that its other parts build on. pluginInitialize publishes the instance,
 * loads the configuration file, fills in preference defaults and starts messaging and the
 * services. Scripts sent before start-up has finished wait in a process-wide list, which is
 * emptied at its end. Answers to script pass through reply(), while log messages go both to the
 * native log and to the page's console. Process-wide data sits in one ProcessState under two
 * locks, one for the instance and configuration and one for the waiting scripts.
 */
#include "plugins/firebase/FirebasePlugin.h"

#include <cstdlib>
#include <random>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "bridge/LMRSettings.h"
#include "platform/firebase/GoogleSignIn.h"

using lumora::Value;

LMR_REGISTER_PLUGIN(FirebasePlugin) {
  actions.add("sendCrash", &FirebasePlugin::sendCrash);
  actions.add("getToken", &FirebasePlugin::getToken);
  // getAPNSToken is overloaded: one form takes a command and the other returns the token as text.
  // The cast picks the action form, because the bare name would be ambiguous here.
  actions.add("getAPNSToken",
              static_cast<void (FirebasePlugin::*)(const LMRInvokedUrlCommand&)>(&FirebasePlugin::getAPNSToken));
  actions.add("hasPermission", &FirebasePlugin::hasPermission);
  actions.add("grantPermission", &FirebasePlugin::grantPermission);
  actions.add("hasCriticalPermission", &FirebasePlugin::hasCriticalPermission);
  actions.add("grantCriticalPermission", &FirebasePlugin::grantCriticalPermission);
  actions.add("setBadgeNumber", &FirebasePlugin::setBadgeNumber);
  actions.add("getBadgeNumber", &FirebasePlugin::getBadgeNumber);
  actions.add("subscribe", &FirebasePlugin::subscribe);
  actions.add("unsubscribe", &FirebasePlugin::unsubscribe);
  actions.add("unregister", &FirebasePlugin::unregister);
  actions.add("onMessageReceived", &FirebasePlugin::onMessageReceived);
  actions.add("onTokenRefresh", &FirebasePlugin::onTokenRefresh);
  actions.add("onApnsTokenReceived", &FirebasePlugin::onApnsTokenReceived);
  actions.add("onOpenSettings", &FirebasePlugin::onOpenSettings);
  actions.add("clearAllNotifications", &FirebasePlugin::clearAllNotifications);
  actions.add("setAutoInitEnabled", &FirebasePlugin::setAutoInitEnabled);
  actions.add("isAutoInitEnabled", &FirebasePlugin::isAutoInitEnabled);
  actions.add("createChannel", &FirebasePlugin::createChannel);
  actions.add("setDefaultChannel", &FirebasePlugin::setDefaultChannel);
  actions.add("deleteChannel", &FirebasePlugin::deleteChannel);
  actions.add("listChannels", &FirebasePlugin::listChannels);
  FirebasePlugin::addAuthenticationActions(actions);
  FirebasePlugin::addFirestoreActions(actions);
  FirebasePlugin::addServiceActions(actions);
}

namespace {

// Process-wide state, made once and kept for the life of the process.
struct ProcessState {
  // Guards instance, googlePlist and immediateDelivery; the script list and its flag have their
  // own lock.
  std::mutex mutex;
  // An owning pointer, so the plugin lives on until another start-up replaces it or
  // resetForTesting drops it.
  std::shared_ptr<FirebasePlugin> instance;
  Value googlePlist;  // null: no configuration file
  bool immediateDelivery = false;
  // Guards pendingScripts and initialized together, because the choice between queueing and
  // running a script depends on both.
  std::mutex scriptsMutex;
  // Empty until the first script has to wait, and empty again once the list has been taken for
  // delivery.
  std::optional<std::vector<std::string>> pendingScripts;
  bool initialized = false;
};

// The state is built on first use, and the language makes that first construction thread-safe.
ProcessState& state() {
  static ProcessState s;
  return s;
}

// The collection defaults copied from the configuration file into the user defaults.
constexpr std::pair<const char*, const char*> kCollectionFlags[] = {
    {"FIREBASE_ANALYTICS_COLLECTION_ENABLED", "FIREBASE_ANALYTICS_COLLECTION_ENABLED"},
    {"FIREBASE_PERFORMANCE_COLLECTION_ENABLED", "FIREBASE_PERFORMANCE_COLLECTION_ENABLED"},
    {"FirebaseCrashlyticsCollectionEnabled", "FIREBASE_CRASHLYTICS_COLLECTION_ENABLED"},
    {"GOOGLE_ANALYTICS_ADID_COLLECTION_ENABLED", "GOOGLE_ANALYTICS_ADID_COLLECTION_ENABLED"},
    {"GOOGLE_ANALYTICS_DEFAULT_ALLOW_ANALYTICS_STORAGE", "GOOGLE_ANALYTICS_DEFAULT_ALLOW_ANALYTICS_STORAGE"},
    {"GOOGLE_ANALYTICS_DEFAULT_ALLOW_AD_STORAGE", "GOOGLE_ANALYTICS_DEFAULT_ALLOW_AD_STORAGE"},
    {"GOOGLE_ANALYTICS_DEFAULT_ALLOW_AD_USER_DATA", "GOOGLE_ANALYTICS_DEFAULT_ALLOW_AD_USER_DATA"},
    {"GOOGLE_ANALYTICS_DEFAULT_ALLOW_AD_PERSONALIZATION_SIGNALS",
     "GOOGLE_ANALYTICS_DEFAULT_ALLOW_AD_PERSONALIZATION_SIGNALS"},
};

}  // namespace

// Shares one id space with listenerRegistry: generateId looks in both, so a number names either a
// credential or a listener. New entries belong in storeUnderFreshId, which keeps that true.
FirebasePluginRegistry<std::int64_t, std::any>& FirebasePlugin::credentialRegistry() {
  static FirebasePluginRegistry<std::int64_t, std::any> registry;
  return registry;
}

FirebasePluginRegistry<std::int64_t, std::any>& FirebasePlugin::listenerRegistry() {
  static FirebasePluginRegistry<std::int64_t, std::any> registry;
  return registry;
}

FirebasePluginRegistry<std::string, std::any>& FirebasePlugin::traceRegistry() {
  static FirebasePluginRegistry<std::string, std::any> registry;
  return registry;
}

// The pointer is copied under the lock, so the caller's copy keeps the plugin alive even if the
// shared instance is replaced meanwhile. It is null before the first start-up.
std::shared_ptr<FirebasePlugin> FirebasePlugin::firebasePlugin() {
  std::lock_guard lock(state().mutex);
  return state().instance;
}

bool FirebasePlugin::immediateMessagePayloadDelivery() {
  std::lock_guard lock(state().mutex);
  return state().immediateDelivery;
}

Value FirebasePlugin::googlePlist() {
  std::lock_guard lock(state().mutex);
  return state().googlePlist;
}

// An observer id of 0 means that nothing was registered, so that removal is skipped.
FirebasePlugin::~FirebasePlugin() {
  auto& center = lumora::NotificationCenter::defaultCenter();
  if (installationIDObserver_) center.removeObserver(installationIDObserver_);
  if (openURLObserver_) center.removeObserver(openURLObserver_);
}

void FirebasePlugin::pluginInitialize() {
  lumora::logLine("Starting Firebase plugin");
  // shared_from_this needs the plugin to be owned by a shared_ptr already; on a plain object it
  // throws std::bad_weak_ptr.
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  {
    std::lock_guard lock(state().mutex);
    state().instance = self;
  }
  preferences_ = lumora::UserDefaults::standard();

  // Stays null when the bundle or file is missing, the file cannot be read, or its top level is
  // not a dictionary. Flag lookups then fall back to their defaults. The file is read before the
  // lock is taken, so other threads do not wait for the disk.
  Value plist = nullptr;
  bool immediate = false;
  if (auto bundle = lumora::Bundle::mainBundle()) {
    if (auto path = bundle->pathForResource("GoogleService-Info", "plist")) {
      auto read = lumora::readPropertyListFile(*path);
      if (read && read->is_object()) plist = std::move(*read);
    }
    immediate = lmr_boolValue(bundle->objectForInfoDictionaryKey("FIREBASE_MESSAGING_IMMEDIATE_PAYLOAD_DELIVERY"));
  }
  {
    std::lock_guard lock(state().mutex);
    state().googlePlist = plist;
    state().immediateDelivery = immediate;
  }

  // The observer holds only a weak pointer, so the registration does not keep the plugin alive,
  // and a notification that comes after its destruction does nothing.
  std::weak_ptr<FirebasePlugin> weak = self;
  openURLObserver_ = lumora::NotificationCenter::defaultCenter().addObserver(
      this, LMRPluginHandleOpenURLNotification, nullptr, [weak](const lumora::Notification& notification) {
        if (auto plugin = weak.lock()) plugin->applicationLaunchedWithUrl(notification);
      });

  // A default, never a choice: a flag already stored (the person's or an app's
  // earlier set...CollectionEnabled) stays as it is.
  for (const auto& [configKey, preferenceKey] : kCollectionFlags) {
    // Any stored value counts as a choice, including false, so a person who switched collection
    // off is not switched on again at the next start.
    if (preferences_ && !preferences_->objectForKey(preferenceKey).is_null()) continue;
    // Only true is ever written. If FirebaseCrashlyticsCollectionEnabled is missing or true,
    // FIREBASE_CRASHLYTICS_COLLECTION_ENABLED is stored as true. If it is false, nothing is
    // stored, so the next start consults the configuration again.
    if (getGooglePlistFlagWithDefaultValue(configKey, true)) setPreferenceFlag(preferenceKey, true);
  }

  isFCMEnabled_ = getGooglePlistFlagWithDefaultValue("KESTREL_IOS_FCM_ENABLED", true);
  if (!isFCMEnabled_) {
    // On the first start the console copy of this message is queued, because initialized is still
    // false, and it reaches the page at the end of this method.
    _logInfo("Firebase Cloud Messaging is disabled, see IOS_FCM_ENABLED variable of the plugin");
  }

  setActionableNotifications();

  if (isFCMEnabled_) _hasPermission([](bool) {});

  // The registries are static and outlive a plugin instance. Emptying them makes ids handed out
  // before this start stop resolving and frees the numbers for use again.
  credentialRegistry().clear();
  listenerRegistry().clear();
  traceRegistry().clear();
  startServices();

  {
    // The flag must be set before the list is emptied. In the other order, a script queued between
    // the two steps would stay in the list with nothing left to deliver it.
    std::lock_guard lock(state().scriptsMutex);
    state().initialized = true;
  }
  executePendingGlobalJavascript();
}

// With initialized false again, scripts queue until the next pluginInitialize. The empty function
// passed to setIdDrawForTesting brings back the random draw.
void FirebasePlugin::resetForTesting() {
  {
    std::lock_guard lock(state().mutex);
    state().instance.reset();
    state().googlePlist = nullptr;
    state().immediateDelivery = false;
  }
  {
    std::lock_guard lock(state().scriptsMutex);
    state().pendingScripts.reset();
    state().initialized = false;
  }
  credentialRegistry().clear();
  listenerRegistry().clear();
  traceRegistry().clear();
  setIdDrawForTesting({});
  resetMessagingStateForTesting();
}

void FirebasePlugin::handleOpenURL(const lumora::Notification& notification) {
  // objectAs gives null when the notification carries something other than a URL, and such a
  // notification is ignored.
  if (const auto* url = notification.objectAs<lumora::URL>()) lumora::firebase::GoogleSignIn::sharedInstance()->handleURL(*url);
}

void FirebasePlugin::applicationLaunchedWithUrl(const lumora::Notification& notification) {
  if (const auto* url = notification.objectAs<lumora::URL>()) lumora::firebase::GoogleSignIn::sharedInstance()->handleURL(*url);
}

// This getter and the three after it return a copy made under callbackMutex_, since an optional
// string cannot be read while another thread assigns it. The result is empty until an id has been
// stored.
FirebasePlugin::CallbackId FirebasePlugin::openSettingsCallbackId() const {
  std::lock_guard lock(callbackMutex_);
  return openSettingsCallbackId_;
}

FirebasePlugin::CallbackId FirebasePlugin::notificationCallbackId() const {
  std::lock_guard lock(callbackMutex_);
  return notificationCallbackId_;
}

FirebasePlugin::CallbackId FirebasePlugin::tokenRefreshCallbackId() const {
  std::lock_guard lock(callbackMutex_);
  return tokenRefreshCallbackId_;
}

FirebasePlugin::CallbackId FirebasePlugin::apnsTokenRefreshCallbackId() const {
  std::lock_guard lock(callbackMutex_);
  return apnsTokenRefreshCallbackId_;
}

// ---- Result helpers ----

void FirebasePlugin::reply(const std::shared_ptr<const LMRPluginResult>& result, const CallbackId& callbackId) {
  LMRReply(commandDelegate(), callbackId).send(result);
}

// The keep flag has to be set here, while the result can still be changed, because the other
// overload takes it as const. True leaves the script callback open for further results; false
// makes this the last one.
void FirebasePlugin::reply(LMRPluginResult::Ptr result, const CallbackId& callbackId, bool keepCallback) {
  result->setKeepCallbackAsBool(keepCallback);
  reply(std::shared_ptr<const LMRPluginResult>(std::move(result)), callbackId);
}

void FirebasePlugin::sendPluginSuccess(const LMRInvokedUrlCommand& command) {
  reply(LMRPluginResult::resultWithStatus(LMRCommandStatusOK), command.callbackId(), false);
}

void FirebasePlugin::sendPluginSuccessAndKeepCallback(const CallbackId& callbackId) {
  reply(LMRPluginResult::resultWithStatus(LMRCommandStatusOK), callbackId, true);
}

// The command is not consulted here: callbackId alone decides who is answered. The helpers below
// that take both work the same way, so a stored id can be answered long after the command that
// brought it.
void FirebasePlugin::sendPluginNoResult(const LMRInvokedUrlCommand&, const CallbackId& callbackId) {
  reply(LMRPluginResult::resultWithStatus(LMRCommandStatusNoResult), callbackId, false);
}

void FirebasePlugin::sendPluginNoResultAndKeepCallback(const LMRInvokedUrlCommand&, const CallbackId& callbackId) {
  reply(LMRPluginResult::resultWithStatus(LMRCommandStatusNoResult), callbackId, true);
}

void FirebasePlugin::sendPluginStringResult(const std::string& result, const LMRInvokedUrlCommand&,
                                            const CallbackId& callbackId) {
  reply(LMRPluginResult::messageAsString(LMRCommandStatusOK, result), callbackId, false);
}

void FirebasePlugin::sendPluginStringResultAndKeepCallback(const std::string& result, const LMRInvokedUrlCommand&,
                                                           const CallbackId& callbackId) {
  reply(LMRPluginResult::messageAsString(LMRCommandStatusOK, result), callbackId, true);
}

void FirebasePlugin::sendPluginBoolResult(bool result, const LMRInvokedUrlCommand&, const CallbackId& callbackId) {
  reply(LMRPluginResult::messageAsBool(LMRCommandStatusOK, result), callbackId, false);
}

void FirebasePlugin::sendPluginBoolResultAndKeepCallback(bool result, const LMRInvokedUrlCommand&,
                                                         const CallbackId& callbackId) {
  reply(LMRPluginResult::messageAsBool(LMRCommandStatusOK, result), callbackId, true);
}

void FirebasePlugin::sendPluginDictionaryResult(const Value& result, const LMRInvokedUrlCommand&,
                                                const CallbackId& callbackId) {
  reply(LMRPluginResult::messageAsDictionary(LMRCommandStatusOK, result), callbackId, false);
}

void FirebasePlugin::sendPluginDictionaryResultAndKeepCallback(const Value& result, const LMRInvokedUrlCommand&,
                                                               const CallbackId& callbackId) {
  reply(LMRPluginResult::messageAsDictionary(LMRCommandStatusOK, result), callbackId, true);
}

void FirebasePlugin::sendPluginArrayResult(const Value& result, const LMRInvokedUrlCommand&,
                                           const CallbackId& callbackId) {
  reply(LMRPluginResult::messageAsArray(LMRCommandStatusOK, result), callbackId, false);
}

void FirebasePlugin::sendPluginArrayResultAndKeepCallback(const Value& result, const LMRInvokedUrlCommand&,
                                                          const CallbackId& callbackId) {
  reply(LMRPluginResult::messageAsArray(LMRCommandStatusOK, result), callbackId, true);
}

void FirebasePlugin::sendPluginError(const LMRInvokedUrlCommand& command) {
  reply(LMRPluginResult::resultWithStatus(LMRCommandStatusError), command.callbackId(), false);
}

void FirebasePlugin::sendPluginErrorWithMessage(const std::string& message, const LMRInvokedUrlCommand& command) {
  // The answer goes out first and the message is then logged, so script sees the error both in its
  // callback and on the console. sendPluginErrorWithError sends the same kind of answer without
  // logging.
  reply(LMRPluginResult::messageAsString(LMRCommandStatusError, message), command.callbackId(), false);
  _logError(message);
}

void FirebasePlugin::sendPluginErrorWithError(const std::string& errorDescription,
                                              const LMRInvokedUrlCommand& command) {
  reply(LMRPluginResult::messageAsString(LMRCommandStatusError, errorDescription), command.callbackId(), false);
}

void FirebasePlugin::handleEmptyResultWithPotentialError(const Error& error, const LMRInvokedUrlCommand& command) {
  // This tests whether an error is present, not its text, so an empty description still counts as
  // a failure. The string and bool variants below do the same and ignore their result argument
  // when there is an error.
  if (error) {
    sendPluginErrorWithError(*error, command);
  } else {
    sendPluginSuccess(command);
  }
}

void FirebasePlugin::handleStringResultWithPotentialError(const Error& error, const LMRInvokedUrlCommand& command,
                                                          const std::string& result) {
  if (error) {
    sendPluginErrorWithError(*error, command);
  } else {
    sendPluginStringResult(result, command, command.callbackId());
  }
}

void FirebasePlugin::handleBoolResultWithPotentialError(const Error& error, const LMRInvokedUrlCommand& command,
                                                        bool result) {
  if (error) {
    sendPluginErrorWithError(*error, command);
  } else {
    sendPluginBoolResult(result, command, command.callbackId());
  }
}

void FirebasePlugin::handlePluginExceptionWithContext(const std::exception& exception,
                                                      const LMRInvokedUrlCommand& command) {
  // Logs the exception first, then answers the command with the same what() text, so the waiting
  // callback is not left open.
  handlePluginExceptionWithoutContext(exception);
  reply(LMRPluginResult::messageAsString(LMRCommandStatusError, exception.what()), command.callbackId(), false);
}

void FirebasePlugin::handlePluginExceptionWithoutContext(const std::exception& exception) {
  _logError(fmt::format("EXCEPTION: {}", exception.what()));
}

void FirebasePlugin::handlePluginErrorWithoutContext(const std::string& errorDescription) {
  _logError(fmt::format("ERROR: {}", errorDescription));
}

// ---- Script delivery ----

void FirebasePlugin::executeGlobalJavascript(const std::string& script) {
  {
    // The flag is tested and the script appended under one lock, so start-up cannot finish between
    // the two and leave the script behind.
    std::lock_guard lock(state().scriptsMutex);
    if (!state().initialized) {
      if (!state().pendingScripts) state().pendingScripts.emplace();
      state().pendingScripts->push_back(script);
      return;
    }
  }
  // Runs after the lock is released: evaluating a script may lead back into this method, and
  // std::mutex cannot be locked twice by the same thread.
  doExecuteGlobalJavascript(script);
}

void FirebasePlugin::executePendingGlobalJavascript() {
  std::optional<std::vector<std::string>> pending;
  {
    std::lock_guard lock(state().scriptsMutex);
    // The swap takes the whole list and leaves none behind, so each waiting script is delivered
    // once. Delivery then happens outside the lock, in the order of queueing.
    pending.swap(state().pendingScripts);
  }
  if (!pending) {
    lumora::logf("{} No pending global JS calls", kLogTag);
    return;
  }
  lumora::logf("{} Executing {} pending global JS calls", kLogTag, pending->size());
  for (const auto& script : *pending) doExecuteGlobalJavascript(script);
}

void FirebasePlugin::doExecuteGlobalJavascript(const std::string& script) {
  // Without a command delegate the script is dropped, not queued again.
  if (auto delegate = commandDelegate()) delegate->evalJs(script);
}

std::string FirebasePlugin::escapeJavascriptString(const std::string& text) {
  std::string escaped;
  // The extra 8 bytes leave room for a few escapes without a new allocation; longer results simply
  // grow.
  escaped.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      // The backslash needs its own case so that text already holding a backslash and an n does
      // not turn into a line break in the page. A quote becomes a backslash and a quote, which
      // keeps it from ending the literal. Single quotes are copied unchanged, so the result fits
      // only between double quotes.
      case '\\': escaped += "\\\\"; break;
      case '"': escaped += "\\\""; break;
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      // The bytes are compared as unsigned, since a plain char may be negative and would then
      // never equal 0xE2. The length test keeps text[i + 2] inside the string, so an E2 among the
      // last two bytes is copied as it is.
      default:
        // U+2028 and U+2029 (E2 80 A8, E2 80 A9) end a line inside script text.
        if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
          escaped += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          // Skips the two remaining bytes of the character. With E2 80 A8 at positions 5 to 7, i
          // becomes 7 and the loop goes on at 8.
          i += 2;
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}

// ---- Log helpers ----

void FirebasePlugin::log(const char* level, const char* consoleFunction, const std::string& message) {
  lumora::logf("{} {}: {}", kLogTag, level, message);
  // Only the message is escaped, because the function name and tag are fixed text from this class.
  // An error message of disk full gives console.error("FirebasePlugin[native]: disk full"). Before
  // start-up ends this line waits in the pending list, although the native log has it at once.
  executeGlobalJavascript(fmt::format("console.{}(\"{}: {}\")", consoleFunction, kLogTag, escapeJavascriptString(message)));
}

void FirebasePlugin::_logError(const std::string& message) { log("ERROR", "error", message); }
void FirebasePlugin::_logInfo(const std::string& message) { log("INFO", "info", message); }
void FirebasePlugin::_logMessage(const std::string& message) { log("LOG", "log", message); }

// ---- Flags and ids ----

bool FirebasePlugin::getGooglePlistFlagWithDefaultValue(const std::string& key, bool defaultValue) const {
  // Works on one copy, so the lookup sees a single configuration even if another start-up replaces
  // it meanwhile.
  Value plist = googlePlist();
  if (!plist.is_object()) return defaultValue;
  auto it = plist.find(key);
  if (it == plist.end()) return defaultValue;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  // The default applies only when the key or the whole configuration is missing. A value that is
  // present but not recognised gives false: the string "true" counts, while "YES", "TRUE" and the
  // string "1" do not, although the number 1 does.
  return it->is_string() && it->get<std::string>() == "true";
}

bool FirebasePlugin::getPreferenceFlag(const std::string& key) const {
  // preferences_ is unset until pluginInitialize, so earlier calls use the standard defaults
  // directly. With no store at all the answer is false.
  auto preferences = preferences_ ? preferences_ : lumora::UserDefaults::standard();
  return preferences && preferences->boolForKey(key);
}

void FirebasePlugin::setPreferenceFlag(const std::string& key, bool flag) {
  auto preferences = preferences_ ? preferences_ : lumora::UserDefaults::standard();
  if (!preferences) return;
  preferences->setBool(key, flag);
  // Asks the store to save now instead of at a time of its own choosing.
  preferences->synchronize();
}

namespace {

// Held from drawing an id to storing it, by every registry that shares the id space.
std::mutex& idMutex() {
  static std::mutex mutex;
  return mutex;
}

// Separate from idMutex on purpose: storeUnderFreshId still holds idMutex when generateId takes
// this one, and a single shared mutex would lock the thread against itself.
std::mutex& idDrawMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<std::int64_t()>& idDraw() {
  static std::function<std::int64_t()> draw;
  return draw;
}

}  // namespace

void FirebasePlugin::setIdDrawForTesting(std::function<std::int64_t()> draw) {
  std::lock_guard lock(idDrawMutex());
  idDraw() = std::move(draw);
}

std::int64_t FirebasePlugin::generateId() {
  std::function<std::int64_t()> draw;
  {
    std::lock_guard lock(idDrawMutex());
    // The function is copied so that it runs without the lock, which lets a replacement draw call
    // setIdDrawForTesting itself.
    draw = idDraw();
  }
  // Each thread has its own generator, seeded once, because std::mt19937 must not be used by two
  // threads at the same time.
  thread_local std::mt19937 generator(std::random_device{}());
  std::uniform_int_distribution<std::int64_t> distribution(0, 99999);
  // Draws until a number is free in both registries: if 7 belongs to a listener and the next draw
  // is 8, the answer is 8. A replacement draw must therefore give an unused number sooner or
  // later, or the loop does not end. The id is only found here, not reserved.
  for (;;) {
    std::int64_t id = draw ? draw() : distribution(generator);
    if (!credentialRegistry().contains(id) && !listenerRegistry().contains(id)) return id;
  }
}

std::int64_t FirebasePlugin::storeUnderFreshId(FirebasePluginRegistry<std::int64_t, std::any>& registry,
                                               std::any entry) {
  // Covers the draw and the store together. Without it, two threads could both find 42 free, and
  // the second set would overwrite the first entry.
  std::lock_guard lock(idMutex());
  const std::int64_t id = generateId();
  registry.set(id, std::move(entry));
  return id;
}

// Because the call waits, completion may refer to the caller's local variables.
void FirebasePlugin::runOnMainThread(const std::function<void()>& completion) { lumora::dispatch::mainSync(completion); }

