// FirebasePlugin: lends the web application the Firebase services. This header
// holds its core (start-up, process-wide state, stored callback ids, the result
// helpers every action answers through, script delivery with its pending list, log
// helpers, configuration flags, ids, the main-thread helper) and the messaging
// actions. The launch and notification interception sits in FirebasePluginAppDelegate.
//
// Every answer to script goes through reply(); every script sent to the page goes
// through executeGlobalJavascript() and carries outside text only through
// escapeJavascriptString().
#pragma once

#include <any>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/LMRPlugin.h"
#include "platform/firebase/AuthConsent.h"
#include "platform/firebase/Firestore.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "platform/services/Notifications.h"

// A map guarded by a lock of its own: lookups, insertions and removals never overlap.
template <typename Key, typename Value>
class FirebasePluginRegistry {
 public:
  void set(const Key& key, Value value) {
    std::lock_guard lock(mutex_);
    entries_[key] = std::move(value);
  }
  std::optional<Value> get(const Key& key) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  bool contains(const Key& key) const {
    std::lock_guard lock(mutex_);
    return entries_.count(key) != 0;
  }
  bool remove(const Key& key) {
    std::lock_guard lock(mutex_);
    return entries_.erase(key) != 0;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::map<Key, Value> entries_;
};

class FirebasePlugin : public LMRPlugin, public lumora::UserNotificationCenterDelegate {
 public:
  using CallbackId = std::optional<std::string>;
  using Error = std::optional<std::string>;  // a client's error description, none on success

  static constexpr const char* kLogTag = "FirebasePlugin[native]";
  static constexpr std::size_t kMaxPendingMessages = 31;

  ~FirebasePlugin() override;

  // ---- Process-wide state ----
  // The shared instance: absent before the first pluginInitialize.
  static std::shared_ptr<FirebasePlugin> firebasePlugin();
  // Forgets the shared instance and every process-wide list and flag (tests).
  static void resetForTesting();
  // The immediate delivery flag and the Firebase configuration dictionary (null when
  // the file is missing) read at start-up.
  static bool immediateMessagePayloadDelivery();
  static lumora::Value googlePlist();
  static FirebasePluginRegistry<std::int64_t, std::any>& credentialRegistry();
  static FirebasePluginRegistry<std::int64_t, std::any>& listenerRegistry();
  static FirebasePluginRegistry<std::string, std::any>& traceRegistry();

  // ---- Start-up ----
  void pluginInitialize() override;
  void handleOpenURL(const lumora::Notification& notification) override;
  void applicationLaunchedWithUrl(const lumora::Notification& notification);

  // ---- Properties ----
  bool isFCMEnabled() const { return isFCMEnabled_; }
  CallbackId openSettingsCallbackId() const;
  CallbackId notificationCallbackId() const;
  CallbackId tokenRefreshCallbackId() const;
  CallbackId apnsTokenRefreshCallbackId() const;
  // The messages waiting for script, oldest first.
  std::vector<lumora::Value> notificationStack() const;

  // ---- Result helpers ----
  void sendPluginSuccess(const LMRInvokedUrlCommand& command);
  void sendPluginSuccessAndKeepCallback(const CallbackId& callbackId);
  void sendPluginNoResult(const LMRInvokedUrlCommand& command, const CallbackId& callbackId);
  void sendPluginNoResultAndKeepCallback(const LMRInvokedUrlCommand& command, const CallbackId& callbackId);
  void sendPluginStringResult(const std::string& result, const LMRInvokedUrlCommand& command,
                              const CallbackId& callbackId);
  void sendPluginStringResultAndKeepCallback(const std::string& result, const LMRInvokedUrlCommand& command,
                                             const CallbackId& callbackId);
  void sendPluginBoolResult(bool result, const LMRInvokedUrlCommand& command, const CallbackId& callbackId);
  void sendPluginBoolResultAndKeepCallback(bool result, const LMRInvokedUrlCommand& command,
                                           const CallbackId& callbackId);
  void sendPluginDictionaryResult(const lumora::Value& result, const LMRInvokedUrlCommand& command,
                                  const CallbackId& callbackId);
  void sendPluginDictionaryResultAndKeepCallback(const lumora::Value& result, const LMRInvokedUrlCommand& command,
                                                 const CallbackId& callbackId);
  void sendPluginArrayResult(const lumora::Value& result, const LMRInvokedUrlCommand& command,
                             const CallbackId& callbackId);
  void sendPluginArrayResultAndKeepCallback(const lumora::Value& result, const LMRInvokedUrlCommand& command,
                                            const CallbackId& callbackId);
  void sendPluginError(const LMRInvokedUrlCommand& command);
  void sendPluginErrorWithMessage(const std::string& message, const LMRInvokedUrlCommand& command);
  void sendPluginErrorWithError(const std::string& errorDescription, const LMRInvokedUrlCommand& command);
  void handleEmptyResultWithPotentialError(const Error& error, const LMRInvokedUrlCommand& command);
  void handleStringResultWithPotentialError(const Error& error, const LMRInvokedUrlCommand& command,
                                            const std::string& result);
  void handleBoolResultWithPotentialError(const Error& error, const LMRInvokedUrlCommand& command, bool result);
  void handlePluginExceptionWithContext(const std::exception& exception, const LMRInvokedUrlCommand& command);
  void handlePluginExceptionWithoutContext(const std::exception& exception);
  void handlePluginErrorWithoutContext(const std::string& errorDescription);

  // ---- Script delivery ----
  void executeGlobalJavascript(const std::string& script);
  void executePendingGlobalJavascript();
  void doExecuteGlobalJavascript(const std::string& script);
  // The text as the content of a double-quoted script string literal.
  static std::string escapeJavascriptString(const std::string& text);

  // ---- Log helpers ----
  void _logError(const std::string& message);
  void _logInfo(const std::string& message);
  void _logMessage(const std::string& message);

  // ---- Flags and ids ----
  bool getGooglePlistFlagWithDefaultValue(const std::string& key, bool defaultValue) const;
  bool getPreferenceFlag(const std::string& key) const;
  void setPreferenceFlag(const std::string& key, bool flag);
  // A fresh id in 0...99999 that no saved credential or live listener uses.
  static std::int64_t generateId();
  // Stores `entry` in `registry` (the credential or the listener registry) under a
  // fresh id from generateId and answers the id. Drawing and storing are one step
  // for both registries, so no two entries ever get the same id.
  static std::int64_t storeUnderFreshId(FirebasePluginRegistry<std::int64_t, std::any>& registry, std::any entry);
  // Replaces generateId's random draw (tests); an empty function restores it.
  static void setIdDrawForTesting(std::function<std::int64_t()> draw);
  // Runs `completion` on the main thread and waits for it.
  static void runOnMainThread(const std::function<void()>& completion);

  // ---- Actions ----
  void sendCrash(const LMRInvokedUrlCommand& command);
  void getToken(const LMRInvokedUrlCommand& command);
  void getAPNSToken(const LMRInvokedUrlCommand& command);
  void hasPermission(const LMRInvokedUrlCommand& command);
  void grantPermission(const LMRInvokedUrlCommand& command);
  void hasCriticalPermission(const LMRInvokedUrlCommand& command);
  void grantCriticalPermission(const LMRInvokedUrlCommand& command);
  void setBadgeNumber(const LMRInvokedUrlCommand& command);
  void getBadgeNumber(const LMRInvokedUrlCommand& command);
  void subscribe(const LMRInvokedUrlCommand& command);
  void unsubscribe(const LMRInvokedUrlCommand& command);
  void unregister(const LMRInvokedUrlCommand& command);
  void onMessageReceived(const LMRInvokedUrlCommand& command);
  void onTokenRefresh(const LMRInvokedUrlCommand& command);
  void onApnsTokenReceived(const LMRInvokedUrlCommand& command);
  void onOpenSettings(const LMRInvokedUrlCommand& command);
  void clearAllNotifications(const LMRInvokedUrlCommand& command);
  void setAutoInitEnabled(const LMRInvokedUrlCommand& command);
  void isAutoInitEnabled(const LMRInvokedUrlCommand& command);
  void createChannel(const LMRInvokedUrlCommand& command);
  void setDefaultChannel(const LMRInvokedUrlCommand& command);
  void deleteChannel(const LMRInvokedUrlCommand& command);
  void listChannels(const LMRInvokedUrlCommand& command);

  // ---- The other services' action tables, each defined beside its actions ----
  static void addAuthenticationActions(LMRActionTable<FirebasePlugin>& actions);
  static void addFirestoreActions(LMRActionTable<FirebasePlugin>& actions);
  // Analytics, crash reports, traces, remote configuration, installations, functions.
  static void addServiceActions(LMRActionTable<FirebasePlugin>& actions);

  // ---- Authentication (FirebasePluginAuthentication.cpp) ----
  // Sign-in flows.
  void createUserWithEmailAndPassword(const LMRInvokedUrlCommand& command);
  void signInUserWithEmailAndPassword(const LMRInvokedUrlCommand& command);
  void authenticateUserWithEmailAndPassword(const LMRInvokedUrlCommand& command);
  void signInUserWithCustomToken(const LMRInvokedUrlCommand& command);
  void signInUserAnonymously(const LMRInvokedUrlCommand& command);
  void verifyPhoneNumber(const LMRInvokedUrlCommand& command);
  void authenticateUserWithGoogle(const LMRInvokedUrlCommand& command);
  void authenticateUserWithApple(const LMRInvokedUrlCommand& command);
  void authenticateUserWithMicrosoft(const LMRInvokedUrlCommand& command);
  void authenticateUserWithOAuth(const LMRInvokedUrlCommand& command);
  void authenticateUserWithFacebook(const LMRInvokedUrlCommand& command);
  void signInWithCredential(const LMRInvokedUrlCommand& command);
  void reauthenticateWithCredential(const LMRInvokedUrlCommand& command);
  void linkUserWithCredential(const LMRInvokedUrlCommand& command);
  void unlinkUserWithProvider(const LMRInvokedUrlCommand& command);
  void setLanguageCode(const LMRInvokedUrlCommand& command);
  void useAuthEmulator(const LMRInvokedUrlCommand& command);
  // The signed-in user and second factors.
  void isUserSignedIn(const LMRInvokedUrlCommand& command);
  void signOutUser(const LMRInvokedUrlCommand& command);
  void getCurrentUser(const LMRInvokedUrlCommand& command);
  void reloadCurrentUser(const LMRInvokedUrlCommand& command);
  void getClaims(const LMRInvokedUrlCommand& command);
  void updateUserProfile(const LMRInvokedUrlCommand& command);
  void updateUserEmail(const LMRInvokedUrlCommand& command);
  void verifyBeforeUpdateEmail(const LMRInvokedUrlCommand& command);
  void sendUserEmailVerification(const LMRInvokedUrlCommand& command);
  void updateUserPassword(const LMRInvokedUrlCommand& command);
  void sendUserPasswordResetEmail(const LMRInvokedUrlCommand& command);
  void deleteUser(const LMRInvokedUrlCommand& command);
  void enrollSecondAuthFactor(const LMRInvokedUrlCommand& command);
  void verifySecondAuthFactor(const LMRInvokedUrlCommand& command);
  void listEnrolledSecondAuthFactors(const LMRInvokedUrlCommand& command);
  void unenrollSecondAuthFactor(const LMRInvokedUrlCommand& command);

  // Helpers of the flows.
  std::int64_t saveAuthCredential(std::shared_ptr<lumora::firebase::AuthCredential> credential);
  std::shared_ptr<lumora::firebase::AuthCredential> obtainAuthCredential(const lumora::Value& credential,
                                                                         const LMRInvokedUrlCommand& command);
  void handleAuthResult(const std::shared_ptr<lumora::firebase::FirebaseUser>& user,
                        const std::optional<lumora::firebase::AuthError>& error, const LMRInvokedUrlCommand& command);
  // The error result of an authentication error (17078 keeps the resolver).
  std::shared_ptr<const LMRPluginResult> createAuthErrorResult(const lumora::firebase::AuthError& error);
  bool isSignedIn();
  bool userNotSignedInError(const LMRInvokedUrlCommand& command);
  void startSignInWithAppleFlow(const LMRInvokedUrlCommand& command);
  void authenticateWithOAuth(const LMRInvokedUrlCommand& command, const std::string& providerId,
                             const lumora::Value& customParameters, const lumora::Value& scopes);
  void extractAndReturnUserInfo(const LMRInvokedUrlCommand& command);
  void signOutOfFirebase(const LMRInvokedUrlCommand& command);
  // Sign in with Apple's outcome, told by the application delegate.
  void appleSignInDidComplete(const lumora::firebase::AppleIDCredential& credential);
  void appleSignInDidFail(const std::string& error);
  // A raw nonce of `length` characters from the 64-character alphabet.
  static std::string randomNonce(int length);
  // The same, drawing its bytes one at a time from `nextByte` (false: the source failed).
  static std::string randomNonce(int length, const std::function<bool(std::uint8_t&)>& nextByte);
  static std::string stringBySha256HashingString(const std::string& text);
  static std::optional<std::string> appleSignInNonce();
  static lumora::Value parseEnrolledSecondFactorsToJson(const std::vector<lumora::firebase::MultiFactorInfo>& factors);
  static lumora::Value getTimestampFromDate(std::int64_t millis);
  // The process-wide second-factor resolver and OAuth provider in use (tests).
  static std::shared_ptr<lumora::firebase::MultiFactorResolver> secondFactorResolver();
  static std::shared_ptr<lumora::firebase::OAuthProvider> oauthProviderInUse();
  // Forgets the nonce, resolver and OAuth provider (tests).
  static void resetAuthenticationStateForTesting();
  // The shared authentication client (its backend chosen from the settings on first use).
  std::shared_ptr<lumora::firebase::AuthClient> authClient();

  // (end of authentication)

  // ---- Firestore (FirebasePluginFirestore.cpp) ----
  void addDocumentToFirestoreCollection(const LMRInvokedUrlCommand& command);
  void setDocumentInFirestoreCollection(const LMRInvokedUrlCommand& command);
  void updateDocumentInFirestoreCollection(const LMRInvokedUrlCommand& command);
  void deleteDocumentFromFirestoreCollection(const LMRInvokedUrlCommand& command);
  void documentExistsInFirestoreCollection(const LMRInvokedUrlCommand& command);
  void fetchDocumentInFirestoreCollection(const LMRInvokedUrlCommand& command);
  void fetchFirestoreCollection(const LMRInvokedUrlCommand& command);
  void listenToDocumentInFirestoreCollection(const LMRInvokedUrlCommand& command);
  void listenToFirestoreCollection(const LMRInvokedUrlCommand& command);
  void removeFirestoreListener(const LMRInvokedUrlCommand& command);

  // The document-database instance the launch stored; the shared client until then
  // (and after a reset with nullptr).
  static void setFirestore(std::shared_ptr<lumora::firebase::Firestore> firestore);
  static std::shared_ptr<lumora::firebase::Firestore> firestore();
  // The query refined by script's filter list (see the file for the forms).
  static lumora::firebase::Query applyFiltersToFirestoreCollectionQuery(const lumora::Value& filters,
                                                                        lumora::firebase::Query query);
  // The filter's element at `valueIndex` converted by the type named at `typeIndex`.
  static lumora::Value getFilterValueAsType(const lumora::Value& filter, std::size_t valueIndex,
                                            std::size_t typeIndex);
  // True for a JSON true or false, not for numbers that equal 0 or 1.
  static bool isBoolNumber(const lumora::Value& value);
  // Registers a listener under a fresh id from generateId.
  static std::int64_t saveFirestoreListener(std::shared_ptr<lumora::firebase::ListenerRegistration> registration);
  // Stops and forgets the listener; false when no listener has the id.
  static bool _removeFirestoreListener(std::int64_t id);
  // Document data as script may receive it: references as their path, timestamps as
  // {"seconds", "nanoseconds"}, bytes as {"LMRType": "ArrayBuffer", "data": base64},
  // non-finite numbers left out.
  static lumora::Value sanitiseFirestoreDataDictionary(const lumora::firebase::FieldMap& data);
  static std::optional<lumora::Value> sanitizeFirestoreData(const lumora::firebase::FieldValue& value);

  // (end of Firestore)

  // ---- Analytics, crash reports, traces, remote configuration, installations,
  // functions (FirebasePluginServices.cpp) ----
  void setAnalyticsCollectionEnabled(const LMRInvokedUrlCommand& command);
  void isAnalyticsCollectionEnabled(const LMRInvokedUrlCommand& command);
  void setAnalyticsConsentMode(const LMRInvokedUrlCommand& command);
  void logEvent(const LMRInvokedUrlCommand& command);
  void setScreenName(const LMRInvokedUrlCommand& command);
  void setUserId(const LMRInvokedUrlCommand& command);
  void setUserProperty(const LMRInvokedUrlCommand& command);
  void initiateOnDeviceConversionMeasurement(const LMRInvokedUrlCommand& command);
  void setCrashlyticsCollectionEnabled(const LMRInvokedUrlCommand& command);
  void isCrashlyticsCollectionEnabled(const LMRInvokedUrlCommand& command);
  void didCrashOnPreviousExecution(const LMRInvokedUrlCommand& command);
  void logError(const LMRInvokedUrlCommand& command);
  void logMessage(const LMRInvokedUrlCommand& command);
  void setCrashlyticsCustomKey(const LMRInvokedUrlCommand& command);
  void setCrashlyticsUserId(const LMRInvokedUrlCommand& command);
  // The preference "FIREBASE_CRASHLYTICS_COLLECTION_ENABLED" (absent: false).
  bool isCrashlyticsEnabled() const;
  void setPerformanceCollectionEnabled(const LMRInvokedUrlCommand& command);
  void isPerformanceCollectionEnabled(const LMRInvokedUrlCommand& command);
  void startTrace(const LMRInvokedUrlCommand& command);
  void incrementCounter(const LMRInvokedUrlCommand& command);
  void stopTrace(const LMRInvokedUrlCommand& command);
  void setConfigSettings(const LMRInvokedUrlCommand& command);
  void setDefaults(const LMRInvokedUrlCommand& command);
  void fetch(const LMRInvokedUrlCommand& command);
  void activateFetched(const LMRInvokedUrlCommand& command);
  void fetchAndActivate(const LMRInvokedUrlCommand& command);
  void resetRemoteConfig(const LMRInvokedUrlCommand& command);
  void getAll(const LMRInvokedUrlCommand& command);
  void getValue(const LMRInvokedUrlCommand& command);
  void getInfo(const LMRInvokedUrlCommand& command);
  void getInstallationId(const LMRInvokedUrlCommand& command);
  void functionsHttpsCallable(const LMRInvokedUrlCommand& command);
  void getInstallationToken(const LMRInvokedUrlCommand& command);
  void deleteInstallationId(const LMRInvokedUrlCommand& command);
  // The last installation id sent to script (none before the first).
  static std::optional<std::string> lastInstallationId();
  // Starts what the services need at start-up (the crash handler).
  void startServices();
  // Forgets the last installation id (tests).
  static void resetServicesForTesting();

  // (end of services)

  // ---- Messaging, for the interception and other services ----
  void sendNotification(const lumora::Value& message);
  void sendPendingNotifications();
  void sendToken(const std::string& token);
  void sendApnsToken(const std::string& token);
  void sendOpenNotificationSettings();
  void _getToken(std::function<void(std::optional<std::string> token, Error error)> completion);
  // The APNs token the push-messaging client holds, as hexadecimal text.
  std::optional<std::string> getAPNSToken();
  static std::optional<std::string> hexadecimalStringFromData(const std::vector<std::uint8_t>& data);
  void _hasPermission(std::function<void(bool)> completion);
  void _hasCriticalPermission(std::function<void(bool)> completion);
  void registerForRemoteNotifications();
  void setActionableNotifications();
  // Told when the installation id changes: sends the new id to script once.
  void sendNewInstallationId();

  // The notification centre's calls, heard while a permission request has made the
  // plugin its delegate: passed on to the delegate it replaced.
  void willPresentNotification(lumora::UserNotificationCenter& center, const lumora::UserNotification& notification,
                               std::function<void(unsigned options)> completion) override;
  void didReceiveNotificationResponse(lumora::UserNotificationCenter& center,
                                      const lumora::NotificationResponse& response,
                                      std::function<void()> completion) override;
  void openSettingsForNotification(lumora::UserNotificationCenter& center,
                                   const std::optional<lumora::UserNotification>& notification) override;

  // The categories of an actionable notification file's JSON text (an unparsable
  // text gives none); titles are looked up in the main bundle's strings.
  static std::vector<lumora::NotificationCategory> categoriesFromActionsJson(const std::string& text);

 private:
  static void resetMessagingStateForTesting();
  // The one place results leave the plugin.
  void reply(const std::shared_ptr<const LMRPluginResult>& result, const CallbackId& callbackId);
  void reply(LMRPluginResult::Ptr result, const CallbackId& callbackId, bool keepCallback);
  void log(const char* level, const char* consoleFunction, const std::string& message);
  void requestAuthorization(const LMRInvokedUrlCommand& command, unsigned options, bool critical);
  // The notification centre's delegate that a permission request replaced (the
  // application delegate when that one is gone); never the plugin itself.
  std::shared_ptr<lumora::UserNotificationCenterDelegate> replacedNotificationDelegate() const;
  void restoreNotificationDelegate();
  bool applicationInBackground() const;

  // ---- Authentication state ----
  void answerAuthError(const lumora::firebase::AuthError& error, const LMRInvokedUrlCommand& command);
  void answerUserError(const std::optional<lumora::firebase::AuthError>& error, const LMRInvokedUrlCommand& command);
  // Runs `work` with the signed-in user after the not-signed-in check.
  bool withUser(const LMRInvokedUrlCommand& command,
                const std::function<void(const std::shared_ptr<lumora::firebase::FirebaseUser>&)>& work);
  bool authBackendChosen_ = false;

  // (end of authentication state)

  // ---- Firestore state ----

  // (end of Firestore state)

  // ---- Services state ----

  // (end of services state)

  bool isFCMEnabled_ = false;
  std::shared_ptr<lumora::UserDefaults> preferences_;
  mutable std::mutex callbackMutex_;
  CallbackId openSettingsCallbackId_;
  CallbackId notificationCallbackId_;
  CallbackId tokenRefreshCallbackId_;
  CallbackId apnsTokenRefreshCallbackId_;
  CallbackId appleSignInCallbackId_;
  std::weak_ptr<lumora::UserNotificationCenterDelegate> savedNotificationDelegate_;
  mutable std::mutex stackMutex_;
  std::vector<lumora::Value> notificationStack_;
  std::uint64_t installationIDObserver_ = 0;
  std::uint64_t openURLObserver_ = 0;
};
