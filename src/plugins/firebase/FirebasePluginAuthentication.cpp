// FirebasePlugin's actions for authentication: sign-in flows, the signed-in user and second factors.
#include <glib.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "bridge/LMRSettings.h"
#include "platform/firebase/AuthClient.h"
#include "platform/firebase/AuthConsent.h"
#include "platform/firebase/FirebaseApp.h"
#include "platform/firebase/GoogleSignIn.h"
#include "platform/firebase/IdentityService.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SecureRandom.h"
#include "platform/foundation/Sha256.h"
#include "plugins/firebase/FirebasePlugin.h"
#include "plugins/firebase/FirebasePluginAppDelegate.h"

using lumora::Value;
namespace fb = lumora::firebase;

namespace {

// Shared by userNotSignedInError and extractAndReturnUserInfo, so a script sees the same text
// whichever of the two notices that nobody is signed in.
constexpr const char* kNotSignedIn = "No user is currently signed";

// Process-wide authentication state of the plugin.
struct AuthState {
  // Guards the three fields below. It is not recursive, so code that holds it must not call
  // secondFactorResolver, oauthProviderInUse or appleSignInNonce, which lock it themselves.
  std::mutex mutex;
  // The raw nonce of the latest Apple sign-in, not its hash. It is set before the request goes out
  // and read back when the answer arrives.
  std::optional<std::string> appleNonce;
  // The latest second-factor challenge, stored by createAuthErrorResult and picked up by
  // verifySecondAuthFactor in a later script call. A newer challenge replaces it.
  std::shared_ptr<fb::MultiFactorResolver> resolver;
  // The provider of the latest OAuth flow. A new flow replaces it.
  std::shared_ptr<fb::OAuthProvider> oauthProvider;
};

// The state is built on first use, which C++ makes thread-safe for a local static, and is shared
// by every FirebasePlugin object in the process.
AuthState& authState() {
  static AuthState s;
  return s;
}

// A script value read as an integer by the platform's rule.
long long integerOf(const Value& value) {
  // Handled before the number branches so that true reads as 1 and false as 0.
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) {
    const auto n = value.get<unsigned long long>();
    // An unsigned value above LLONG_MAX would not survive the cast, so it is capped at LLONG_MAX.
    return n > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(n);
  }
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number()) {
    // Out-of-range numbers stop at the ends instead of converting to nothing defined.
    const double d = value.get<double>();
    if (std::isnan(d)) return 0;
    // The limit sits a little below 2^63 (about 9.223e18), so each double that gets past both
    // checks fits in a long long. Smaller values lose their fraction: 3.9 gives 3 and -3.9 gives
    // -3.
    if (d >= 9.2e18) return LLONG_MAX;
    if (d <= -9.2e18) return LLONG_MIN;
    return static_cast<long long>(d);
  }
  // Null, arrays and objects read as 0. Callers that need a real number have to reject 0
  // themselves, as useAuthEmulator does with its port range.
  if (!value.is_string()) return 0;
  // Text is read as optional white space, one optional sign, then digits up to the first other
  // character: " -12abc" gives -12, "12.7" gives 12, and "abc" or an empty string gives 0.
  const std::string text = value.get<std::string>();
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // The loop takes another digit only while n is below 2^50, so n ends below about 1.13e16 and can
  // neither overflow nor fail to negate. Longer digit strings are cut short: of twenty digits
  // beginning 1234567890123456, just those sixteen are used, because that prefix already exceeds
  // 2^50.
  long long n = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && n < (1LL << 50)) n = n * 10 + (text[i++] - '0');
  return negative ? -n : n;
}

// Lets a script pass any JSON type where text is expected. A string is taken as it is, without the
// quotes JSON would add, null becomes empty text, and other values become their JSON form, so the
// number 42 arrives as "42". Text that cannot be produced also ends up empty.
std::string textOrJsonArgument(const LMRInvokedUrlCommand& command, std::size_t index) {
  Value v = command.argumentAtIndex(index);
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return lumora::toJson(v).value_or("");
}

// Leaves the key out when there is no text, so scripts tell a missing value by the absent key and
// not by an empty string.
void putIfPresent(Value& dict, const char* key, const std::string& value) {
  if (!value.empty()) dict[key] = value;
}

}  // namespace

// Binds the action names scripts call to the methods that serve them. The strings are the outward
// contract: renaming a method is harmless, while changing a string breaks the scripts that use it.
// Steps such as startSignInWithAppleFlow and signOutOfFirebase are not in the table and are
// reached through the actions that call them.
void FirebasePlugin::addAuthenticationActions(LMRActionTable<FirebasePlugin>& actions) {
  actions.add("createUserWithEmailAndPassword", &FirebasePlugin::createUserWithEmailAndPassword);
  actions.add("signInUserWithEmailAndPassword", &FirebasePlugin::signInUserWithEmailAndPassword);
  actions.add("authenticateUserWithEmailAndPassword", &FirebasePlugin::authenticateUserWithEmailAndPassword);
  actions.add("signInUserWithCustomToken", &FirebasePlugin::signInUserWithCustomToken);
  actions.add("signInUserAnonymously", &FirebasePlugin::signInUserAnonymously);
  actions.add("verifyPhoneNumber", &FirebasePlugin::verifyPhoneNumber);
  actions.add("authenticateUserWithGoogle", &FirebasePlugin::authenticateUserWithGoogle);
  actions.add("authenticateUserWithApple", &FirebasePlugin::authenticateUserWithApple);
  actions.add("authenticateUserWithMicrosoft", &FirebasePlugin::authenticateUserWithMicrosoft);
  actions.add("authenticateUserWithOAuth", &FirebasePlugin::authenticateUserWithOAuth);
  actions.add("authenticateUserWithFacebook", &FirebasePlugin::authenticateUserWithFacebook);
  actions.add("signInWithCredential", &FirebasePlugin::signInWithCredential);
  actions.add("reauthenticateWithCredential", &FirebasePlugin::reauthenticateWithCredential);
  actions.add("linkUserWithCredential", &FirebasePlugin::linkUserWithCredential);
  actions.add("unlinkUserWithProvider", &FirebasePlugin::unlinkUserWithProvider);
  actions.add("setLanguageCode", &FirebasePlugin::setLanguageCode);
  actions.add("useAuthEmulator", &FirebasePlugin::useAuthEmulator);
  actions.add("isUserSignedIn", &FirebasePlugin::isUserSignedIn);
  actions.add("signOutUser", &FirebasePlugin::signOutUser);
  actions.add("getCurrentUser", &FirebasePlugin::getCurrentUser);
  actions.add("reloadCurrentUser", &FirebasePlugin::reloadCurrentUser);
  actions.add("getClaims", &FirebasePlugin::getClaims);
  actions.add("updateUserProfile", &FirebasePlugin::updateUserProfile);
  actions.add("updateUserEmail", &FirebasePlugin::updateUserEmail);
  actions.add("verifyBeforeUpdateEmail", &FirebasePlugin::verifyBeforeUpdateEmail);
  actions.add("sendUserEmailVerification", &FirebasePlugin::sendUserEmailVerification);
  actions.add("updateUserPassword", &FirebasePlugin::updateUserPassword);
  actions.add("sendUserPasswordResetEmail", &FirebasePlugin::sendUserPasswordResetEmail);
  actions.add("deleteUser", &FirebasePlugin::deleteUser);
  actions.add("enrollSecondAuthFactor", &FirebasePlugin::enrollSecondAuthFactor);
  actions.add("verifySecondAuthFactor", &FirebasePlugin::verifySecondAuthFactor);
  actions.add("listEnrolledSecondAuthFactors", &FirebasePlugin::listEnrolledSecondAuthFactors);
  actions.add("unenrollSecondAuthFactor", &FirebasePlugin::unenrollSecondAuthFactor);
}

// ---- Helpers ----

std::shared_ptr<fb::AuthClient> FirebasePlugin::authClient() {
  auto client = std::dynamic_pointer_cast<fb::AuthClient>(fb::Auth::auth());
  if (!client) {
    // The shared client was replaced by one that cannot sign in: the actions still get
    // a working client of their own.
    static std::shared_ptr<fb::AuthClient> own = fb::AuthClient::make();
    client = own;
  }
  // The flag is raised before the settings are read, so the first call settles the matter for this
  // plugin object. Settings or a default app that turn up later are not looked at again here.
  if (!authBackendChosen_) {
    authBackendChosen_ = true;
    auto delegate = commandDelegate();
    auto backend = delegate ? lumoraSettingForKey(delegate->settings(), "FirebaseBackend") : std::nullopt;
    auto app = fb::FirebaseApp::defaultApp();
    // Switching to the remote service takes all of these together: the setting "remote" in any
    // letter case, a default app with an API key, and a client still on the embedded service.
    // Otherwise the client keeps the backend it has.
    if (backend && backend->is_string() && lmr_lowercase(backend->get<std::string>()) == "remote" && app &&
        !app->options().apiKey.empty() && client->backend() == "embedded") {
      client->useRemoteService();
    }
    // The embedded service's e-mail enumeration protection, when the configuration sets it
    // (else the project's own setting stands: on for a new project).
    auto protection =
        delegate ? lumoraSettingForKey(delegate->settings(), "FirebaseAuthEmailEnumerationProtection") : std::nullopt;
    // The backend is asked again here because the step above may have switched it. The setting is
    // applied to the embedded service alone, and a missing or null value changes nothing.
    if (protection && !protection->is_null() && client->backend() == "embedded") {
      if (auto service = client->embeddedService())
        (*service)->setEmailEnumerationProtection(lmr_boolValue(*protection));
    }
  }
  return client;
}

// Keeps the native credential on this side and hands out a number that the script can hold in its
// place. obtainAuthCredential turns the number back into the credential. The std::any must hold
// exactly shared_ptr<AuthCredential>: storing a pointer to another type would compile, but the
// any_cast there would no longer match.
std::int64_t FirebasePlugin::saveAuthCredential(std::shared_ptr<fb::AuthCredential> credential) {
  const std::int64_t id = storeUnderFreshId(credentialRegistry(), std::any(std::move(credential)));
  return id;
}

// Turns the object a script passes into a credential, either by looking up a saved id or by
// building a phone credential from verificationId and code. When it returns null it has already
// replied with an error, so the caller must just return; a second reply would answer the same
// callback twice.
std::shared_ptr<fb::AuthCredential> FirebasePlugin::obtainAuthCredential(const Value& credential,
                                                                         const LMRInvokedUrlCommand& command) {
  if (!credential.is_object()) {
    reply(LMRPluginResult::messageAsString(LMRCommandStatusError,
                                           "credential object must be passed as first and only argument"),
          command.callbackId(), false);
    return nullptr;
  }
  // A non-null id takes precedence, even when verificationId and code are present too. An id of
  // null counts as absent and lets the phone pair be tried.
  if (auto id = credential.find("id"); id != credential.end() && !id->is_null()) {
    // The id goes through integerOf, so 7 and "7" find the same credential.
    auto saved = credentialRegistry().get(integerOf(*id));
    if (saved) {
      // The registry holds std::any, so an entry of another type is possible in principle. The
      // pointer form of any_cast then gives null instead of throwing, and the script gets the same
      // answer as for an unknown id.
      if (auto* c = std::any_cast<std::shared_ptr<fb::AuthCredential>>(&*saved)) return *c;
    }
    const std::string shown = id->is_string() ? id->get<std::string>() : lumora::toJson(*id).value_or("");
    reply(LMRPluginResult::messageAsString(
              LMRCommandStatusError, fmt::format("no native auth credential exists for specified id '{}'", shown)),
          command.callbackId(), false);
    return nullptr;
  }
  auto verificationId = credential.find("verificationId");
  auto code = credential.find("code");
  // Both keys must be there and neither may be null. A code given as a number is accepted and
  // turned into text, though leading zeros survive only if the script passes it as a string.
  if (verificationId != credential.end() && code != credential.end() && !verificationId->is_null() && !code->is_null()) {
    auto text = [](const Value& v) { return v.is_string() ? v.get<std::string>() : lumora::toJson(v).value_or(""); };
    return fb::AuthCredential::phone(text(*verificationId), text(*code));
  }
  reply(LMRPluginResult::messageAsString(
            LMRCommandStatusError,
            "credential object must either specify the id key of an existing native auth credential or the "
            "verificationId/code keys must be specified for a phone number authentication"),
        command.callbackId(), false);
  return nullptr;
}

// Lists the factors in the order given, each with its position as "index". Scripts send that
// position back as selectedIndex or as the argument of unenrollSecondAuthFactor, so the order must
// not be changed here by sorting or filtering.
Value FirebasePlugin::parseEnrolledSecondFactorsToJson(const std::vector<fb::MultiFactorInfo>& factors) {
  Value list = Value::array();
  for (std::size_t i = 0; i < factors.size(); ++i) {
    Value entry = {{"index", static_cast<std::int64_t>(i)}};
    putIfPresent(entry, "displayName", factors[i].displayName);
    if (factors[i].factorId == "phone") putIfPresent(entry, "phoneNumber", factors[i].phoneNumber);
    list.push_back(std::move(entry));
  }
  return list;
}

// Zero and negative times mean that no time is known and become JSON null, which
// extractAndReturnUserInfo uses to leave the key out. Other values stay in milliseconds and are
// sent as a double.
Value FirebasePlugin::getTimestampFromDate(std::int64_t millis) {
  if (millis <= 0) return nullptr;
  return static_cast<double>(millis);
}

// Chooses the shape of a failed answer. A second-factor challenge gives a dictionary, code 17025
// gives a string holding JSON, and other errors give the bare description. It also has side
// effects: the first case stores the resolver and the second may save a credential, so it should
// be called once per error.
std::shared_ptr<const LMRPluginResult> FirebasePlugin::createAuthErrorResult(const fb::AuthError& error) {
  // Both the code and a resolver are needed. Without a resolver there would be no factors to list
  // and nothing for verifySecondAuthFactor to continue with, so the error is answered by its
  // description alone.
  if (error.code == 17078 && error.resolver) {
    {
      // The resolver is stored before the answer is built, so a script that reacts to the answer
      // by calling verifySecondAuthFactor finds it. The lock covers just the assignment.
      std::lock_guard lock(authState().mutex);
      authState().resolver = error.resolver;
    }
    Value message = {{"errorMessage", "Second factor required"},
                     {"secondFactors", parseEnrolledSecondFactorsToJson(error.resolver->hints())}};
    return LMRPluginResult::messageAsDictionary(LMRCommandStatusError, message);
  }
  if (error.code == 17025) {
    Value info = {{"errorCode", error.code},
                  {"errorDomain", fb::kAuthErrorDomain},
                  {"errorDescription", error.description},
                  {fb::kAuthErrorUserInfoNameKey, error.name}};
    // The e-mail key is present only when the error carries an address.
    if (!error.email.empty()) info[fb::kAuthErrorUserInfoEmailKey] = error.email;
    // The credential that came with the error is saved like any other, so the script can pass its
    // id straight to signInWithCredential.
    if (error.updatedCredential) {
      Value updated = Value::object();
      putIfPresent(updated, "provider", error.updatedCredential->provider);
      putIfPresent(updated, "IDToken", error.updatedCredential->idToken);
      updated["id"] = saveAuthCredential(error.updatedCredential);
      info["updatedCredential"] = std::move(updated);
    }
    // The details go out as JSON text and not as a dictionary, so the script has to parse the
    // message to read them.
    return LMRPluginResult::messageAsString(LMRCommandStatusError, lumora::toJson(info).value_or("{}"));
  }
  return LMRPluginResult::messageAsString(LMRCommandStatusError, error.description);
}

void FirebasePlugin::answerAuthError(const fb::AuthError& error, const LMRInvokedUrlCommand& command) {
  reply(createAuthErrorResult(error), command.callbackId());
}

// The common end of the sign-in, reauthentication and linking calls. An error wins over a user, a
// user alone is answered with true, and if neither is given the script still gets an error, so its
// callback is not left waiting.
void FirebasePlugin::handleAuthResult(const std::shared_ptr<fb::FirebaseUser>& user,
                                      const std::optional<fb::AuthError>& error, const LMRInvokedUrlCommand& command) {
  if (error) return answerAuthError(*error, command);
  if (user) return sendPluginBoolResult(true, command, command.callbackId());
  reply(LMRPluginResult::messageAsString(LMRCommandStatusError, "User not signed in"), command.callbackId(), false);
}

// Used by calls that yield no user. Just the description is passed on, so the special shapes of
// createAuthErrorResult, such as the second-factor dictionary, do not occur on this path.
void FirebasePlugin::answerUserError(const std::optional<fb::AuthError>& error, const LMRInvokedUrlCommand& command) {
  handleEmptyResultWithPotentialError(error ? Error(error->description) : std::nullopt, command);
}

bool FirebasePlugin::isSignedIn() {
  auto client = authClient();
  return client && client->currentUser() != nullptr;
}

// Returns true when nobody is signed in, and has then already replied. Callers must return at once
// in that case.
bool FirebasePlugin::userNotSignedInError(const LMRInvokedUrlCommand& command) {
  if (isSignedIn()) return false;
  reply(LMRPluginResult::messageAsString(LMRCommandStatusError, kNotSignedIn), command.callbackId(), false);
  return true;
}

// Runs the work with the signed-in user, or replies with an error and returns false. The work runs
// before this method returns, which is why callers may capture by reference in it. Callbacks
// handed on to the user object can outlive the call, so they must capture the plugin and the
// command by value.
bool FirebasePlugin::withUser(const LMRInvokedUrlCommand& command,
                              const std::function<void(const std::shared_ptr<fb::FirebaseUser>&)>& work) {
  if (userNotSignedInError(command)) return false;
  work(authClient()->currentFirebaseUser());
  return true;
}

// Returns a copy of the shared pointer, so the caller can use the resolver without the lock, and
// it stays alive even if a new challenge replaces the stored one meanwhile.
std::shared_ptr<fb::MultiFactorResolver> FirebasePlugin::secondFactorResolver() {
  std::lock_guard lock(authState().mutex);
  return authState().resolver;
}

std::shared_ptr<fb::OAuthProvider> FirebasePlugin::oauthProviderInUse() {
  std::lock_guard lock(authState().mutex);
  return authState().oauthProvider;
}

// Clears just the process-wide state. The callback id of an Apple sign-in and the backend choice
// belong to the plugin object and are left as they are.
void FirebasePlugin::resetAuthenticationStateForTesting() {
  std::lock_guard lock(authState().mutex);
  authState().appleNonce.reset();
  authState().resolver.reset();
  authState().oauthProvider.reset();
}

std::optional<std::string> FirebasePlugin::appleSignInNonce() {
  std::lock_guard lock(authState().mutex);
  return authState().appleNonce;
}

// Takes its bytes from the system's secure random source; the overload below does the work and
// accepts another byte source.
std::string FirebasePlugin::randomNonce(int length) {
  return randomNonce(length, [](std::uint8_t& byte) { return lumora::secureRandomBytes(&byte, 1); });
}

// Builds the text by rejection: bytes below 64 pick a character and the others are thrown away. A
// length of zero or less, or a byte source that reports failure, ends the process, so no flow goes
// on with a missing or partial nonce. The source must now and then yield a byte below 64, or the
// loop does not end.
std::string FirebasePlugin::randomNonce(int length, const std::function<bool(std::uint8_t&)>& nextByte) {
  if (length <= 0) {
    lumora::logLine("Expected nonce to have positive length");
    std::abort();
  }
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVXYZabcdefghijklmnopqrstuvwxyz-._";
  // 64 characters plus the closing zero byte. The check ties the table to the limit of 64 used
  // below; with a shorter table the index could run past the characters.
  static_assert(sizeof kAlphabet == 65);
  std::string nonce;
  while (static_cast<int>(nonce.size()) < length) {
    std::uint8_t bytes[16];
    for (auto& b : bytes) {
      if (!nextByte(b)) {
        lumora::logf("Unable to generate nonce: OSStatus {}", -1);
        std::abort();
      }
    }
    for (auto b : bytes) {
      // A batch of 16 bytes can hold more usable ones than are still needed, so the length is
      // checked before each character.
      if (static_cast<int>(nonce.size()) >= length) break;
      // Each of the 64 values maps to exactly one character, so all are equally likely: byte 10
      // gives 'A', byte 200 is skipped. About one byte in four is kept, so a batch adds four
      // characters on average and a nonce of 32 takes around eight batches.
      if (b < 64) nonce.push_back(kAlphabet[b]);
    }
  }
  return nonce;
}

std::string FirebasePlugin::stringBySha256HashingString(const std::string& text) { return lumora::sha256Hex(text); }

// ---- Sign-in flows ----

void FirebasePlugin::createUserWithEmailAndPassword(const LMRInvokedUrlCommand& command) {
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  authClient()->createUser(textOrJsonArgument(command, 0), textOrJsonArgument(command, 1),
                           [self, command](auto user, auto error) { self->handleAuthResult(user, error, command); });
}

void FirebasePlugin::signInUserWithEmailAndPassword(const LMRInvokedUrlCommand& command) {
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  authClient()->signIn(textOrJsonArgument(command, 0), textOrJsonArgument(command, 1),
                       [self, command](auto user, auto error) { self->handleAuthResult(user, error, command); });
}

// Signs nobody in. It stores the e-mail and password as a credential and replies with its id,
// which the script then passes to signInWithCredential, reauthenticateWithCredential or
// linkUserWithCredential.
void FirebasePlugin::authenticateUserWithEmailAndPassword(const LMRInvokedUrlCommand& command) {
  const auto id = saveAuthCredential(fb::AuthCredential::emailPassword(textOrJsonArgument(command, 0), textOrJsonArgument(command, 1)));
  // The instantVerification flag is the text "true", not a boolean, and scripts have to compare it
  // as text. The other flows that return an id do the same.
  sendPluginDictionaryResult({{"instantVerification", "true"}, {"id", id}}, command, command.callbackId());
}

void FirebasePlugin::signInUserWithCustomToken(const LMRInvokedUrlCommand& command) {
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  authClient()->signInWithCustomToken(textOrJsonArgument(command, 0), [self, command](auto user, auto error) {
    self->handleAuthResult(user, error, command);
  });
}

void FirebasePlugin::signInUserAnonymously(const LMRInvokedUrlCommand& command) {
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  authClient()->signInAnonymously([self, command](auto user, auto error) { self->handleAuthResult(user, error, command); });
}

// The first half of phone sign-in. The reply carries a verificationId, and the script completes
// the flow by sending it with the received code as a credential object, which obtainAuthCredential
// turns into a phone credential.
void FirebasePlugin::verifyPhoneNumber(const LMRInvokedUrlCommand& command) {
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  authClient()->verifyPhoneNumber(textOrJsonArgument(command, 0), [self, command](auto verificationId, auto error) {
    // The return matters: verificationId is read without a check on the next line and is relied on
    // just when there was no error.
    if (error) return self->sendPluginErrorWithError(error->description, command);
    self->sendPluginDictionaryResult({{"instantVerification", "false"}, {"verificationId", *verificationId}}, command,
                                     command.callbackId());
  });
}

void FirebasePlugin::authenticateUserWithGoogle(const LMRInvokedUrlCommand& command) {
  auto google = fb::GoogleSignIn::sharedInstance();
  // The client id comes from the default app's options and has to be set before signIn starts.
  // Without a default app it is left as it was.
  if (auto app = fb::FirebaseApp::defaultApp()) google->setClientID(app->options().clientID);
  // Held weakly, unlike in the other flows, so a sign-in still waiting for the person does not
  // keep the plugin alive. If the plugin is gone by then, the outcome is dropped.
  std::weak_ptr<FirebasePlugin> weak = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  google->signIn([weak, command](std::optional<fb::GoogleSignInResult> result, std::optional<std::string> error) {
    auto self = weak.lock();
    if (!self) return;
    if (error || !result) {
      fb::AuthError e;
      // This code matches neither of the two that createAuthErrorResult treats specially, so the
      // script simply receives the description.
      e.code = -5;
      e.description = error.value_or("The user canceled the sign-in flow.");
      return self->answerAuthError(e, command);
    }
    const auto id = self->saveAuthCredential(fb::AuthCredential::oauth("google.com", result->idToken, result->accessToken));
    self->reply(LMRPluginResult::messageAsDictionary(
                    LMRCommandStatusOK, {{"instantVerification", "true"}, {"id", id}, {"idToken", result->idToken}}),
                command.callbackId(), false);
  });
  // The result comes later through the callback above, so the script's callback has to be kept
  // open beyond this call.
  sendPluginNoResultAndKeepCallback(command, command.callbackId());
}

void FirebasePlugin::authenticateUserWithApple(const LMRInvokedUrlCommand& command) { startSignInWithAppleFlow(command); }

// Starts the request and leaves its end to appleSignInDidComplete or appleSignInDidFail. The
// callback id and the nonce are stored first, because those methods receive neither as an
// argument. There is one slot for each, so a second start replaces the values of the first.
void FirebasePlugin::startSignInWithAppleFlow(const LMRInvokedUrlCommand& command) {
  {
    std::lock_guard lock(callbackMutex_);
    appleSignInCallbackId_ = command.callbackId();
  }
  const std::string nonce = randomNonce(32);
  {
    std::lock_guard lock(authState().mutex);
    authState().appleNonce = nonce;
  }
  // Apple gets the SHA-256 of the nonce as hex, while the raw text stays here. The raw nonce later
  // goes into the credential, so the service can hash it and compare the result with the value
  // inside the identity token.
  fb::AppleSignIn::perform(stringBySha256HashingString(nonce),
                           [](std::optional<fb::AppleIDCredential> credential, std::optional<std::string> error) {
                             // The app delegate gets the outcome first if there is one. Otherwise
                             // it goes straight to the current plugin object.
                             auto delegate = FirebasePluginAppDelegate::instance();
                             if (delegate) {
                               delegate->authorizationDidComplete(credential, error);
                             } else if (auto plugin = FirebasePlugin::firebasePlugin()) {
                               if (credential) plugin->appleSignInDidComplete(*credential);
                               else plugin->appleSignInDidFail(error.value_or(""));
                             }
                           });
  sendPluginNoResultAndKeepCallback(command, command.callbackId());
}

// Checks the answer in order: a nonce must be on record, a token must be there, and it must be
// valid text. The first check that fails is logged and answered. Otherwise the credential is saved
// and its id returned with the token and the raw nonce.
void FirebasePlugin::appleSignInDidComplete(const fb::AppleIDCredential& credential) {
  CallbackId callbackId;
  {
    std::lock_guard lock(callbackMutex_);
    // Copied out under the lock, so that replying happens without holding it.
    callbackId = appleSignInCallbackId_;
  }
  auto nonce = appleSignInNonce();
  std::string failure;
  if (!nonce) {
    failure = "Invalid state: A login callback was received, but no login request was sent.";
  } else if (!credential.identityToken) {
    failure = "Unable to fetch identity token.";
  } else if (!g_utf8_validate(credential.identityToken->data(), static_cast<gssize>(credential.identityToken->size()), nullptr)) {
    failure = fmt::format("Unable to serialize id token from data: {}", *credential.identityToken);
  }
  if (!failure.empty()) {
    _logError(failure);
    // The callback id can be unset when an answer arrives without a flow started by this plugin
    // object. The failure is then just logged.
    if (callbackId) reply(LMRPluginResult::messageAsString(LMRCommandStatusError, failure), callbackId, false);
    return;
  }
  const std::string& token = *credential.identityToken;
  // The raw nonce is the fourth argument; the empty third one is the access token, which this flow
  // does not have.
  const auto id = saveAuthCredential(fb::AuthCredential::oauth("apple.com", token, {}, *nonce));
  Value result = {{"instantVerification", "true"}, {"id", id}, {"idToken", token}, {"rawNonce", *nonce}};
  // Name parts are added only if the answer has a name at all, and empty parts are left out, so
  // scripts must expect both keys to be missing.
  if (credential.hasFullName) {
    putIfPresent(result, "givenName", credential.givenName);
    putIfPresent(result, "familyName", credential.familyName);
  }
  if (callbackId) reply(LMRPluginResult::messageAsDictionary(LMRCommandStatusOK, result), callbackId, false);
}

void FirebasePlugin::appleSignInDidFail(const std::string& error) {
  const std::string text = fmt::format("Sign in with Apple errored: {}", error);
  _logError(text);
  CallbackId callbackId;
  {
    std::lock_guard lock(callbackMutex_);
    callbackId = appleSignInCallbackId_;
  }
  if (callbackId) reply(LMRPluginResult::messageAsString(LMRCommandStatusError, text), callbackId, false);
}

// The shared path of the general OAuth and Microsoft actions. It must fill in the parameters and
// scopes before getCredential starts the flow. A success saves the credential and returns its id;
// it does not sign anyone in.
void FirebasePlugin::authenticateWithOAuth(const LMRInvokedUrlCommand& command, const std::string& providerId,
                                           const Value& customParameters, const Value& scopes) {
  auto provider = std::make_shared<fb::OAuthProvider>(providerId);
  {
    std::lock_guard lock(authState().mutex);
    // The shared state keeps its own reference, so the provider outlives this method and can be
    // read through oauthProviderInUse.
    authState().oauthProvider = provider;
  }
  if (customParameters.is_object()) {
    for (const auto& [key, value] : customParameters.items()) {
      // Parameters are stored as text: "consent" stays as it is, while 60 becomes "60" and true
      // becomes "true". If customParameters is not an object, it is ignored.
      provider->customParameters[key] = value.is_string() ? value.get<std::string>() : lumora::toJson(value).value_or("");
    }
  }
  if (scopes.is_array()) {
    for (const auto& scope : scopes) {
      // Entries that are not strings are skipped without an error, so ["email", 5] asks for
      // "email" alone.
      if (scope.is_string()) provider->scopes.push_back(scope.get<std::string>());
    }
  }
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  provider->getCredential([self, command](std::shared_ptr<fb::AuthCredential> credential,
                                          std::optional<fb::AuthError> error) {
    if (error) return self->answerAuthError(*error, command);
    if (!credential) {
      // Neither a credential nor an error: answered as a failure rather than left open.
      return self->answerAuthError(fb::AuthError::make(17999), command);
    }
    const auto id = self->saveAuthCredential(credential);
    self->sendPluginDictionaryResult({{"instantVerification", "true"}, {"id", id}}, command, command.callbackId());
  });
}

void FirebasePlugin::authenticateUserWithOAuth(const LMRInvokedUrlCommand& command) {
  authenticateWithOAuth(command, textOrJsonArgument(command, 0), command.argumentAtIndex(1), command.argumentAtIndex(2));
}

void FirebasePlugin::authenticateUserWithMicrosoft(const LMRInvokedUrlCommand& command) {
  Value parameters = {{"prompt", "consent"}};
  if (Value locale = command.argumentAtIndex(0); !locale.is_null()) parameters["locale"] = locale;
  // The null in place of the scopes is not an array, so no scopes are added.
  authenticateWithOAuth(command, "microsoft.com", parameters, nullptr);
}

void FirebasePlugin::authenticateUserWithFacebook(const LMRInvokedUrlCommand& command) {
  // The script supplies an access token, which is the third argument. The ID token before it is
  // left empty.
  const auto id = saveAuthCredential(fb::AuthCredential::oauth("facebook.com", {}, textOrJsonArgument(command, 0)));
  sendPluginDictionaryResult({{"instantVerification", "true"}, {"id", id}}, command, command.callbackId());
}

void FirebasePlugin::signInWithCredential(const LMRInvokedUrlCommand& command) {
  auto credential = obtainAuthCredential(command.argumentAtIndex(0), command);
  // obtainAuthCredential has already replied here, so nothing more may be sent.
  if (!credential) return;
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  authClient()->signInWithCredential(credential,
                                     [self, command](auto user, auto error) { self->handleAuthResult(user, error, command); });
}

void FirebasePlugin::reauthenticateWithCredential(const LMRInvokedUrlCommand& command) {
  // Checked before the credential, so a call with nobody signed in and a bad credential reports
  // the missing user. linkUserWithCredential checks the other way round and reports the
  // credential.
  if (userNotSignedInError(command)) return;
  auto credential = obtainAuthCredential(command.argumentAtIndex(0), command);
  if (!credential) return;
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  authClient()->currentFirebaseUser()->reauthenticate(
      credential, [self, command](auto user, auto error) { self->handleAuthResult(user, error, command); });
}

void FirebasePlugin::linkUserWithCredential(const LMRInvokedUrlCommand& command) {
  auto credential = obtainAuthCredential(command.argumentAtIndex(0), command);
  if (!credential) return;
  // With nobody signed in there is nothing to link to: answered rather than left open.
  if (userNotSignedInError(command)) return;
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  authClient()->currentFirebaseUser()->link(
      credential, [self, command](auto user, auto error) { self->handleAuthResult(user, error, command); });
}

void FirebasePlugin::unlinkUserWithProvider(const LMRInvokedUrlCommand& command) {
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  withUser(command, [&](const auto& user) {
    user->unlink(textOrJsonArgument(command, 0), [self, command](auto error) { self->answerUserError(error, command); });
  });
}

void FirebasePlugin::setLanguageCode(const LMRInvokedUrlCommand& command) {
  const std::string code = textOrJsonArgument(command, 0);
  authClient()->setLanguageCode(code);
  lumora::logf("Language code setted to {}!", code);
}

namespace {

// Hosts of this machine: the emulator a developer runs beside the app.
bool isLoopbackHost(std::string host) {
  host = lmr_lowercase(host);
  // Strips the brackets that IPv6 hosts carry in URLs: "[::1]" becomes "::1". The size check
  // leaves a bare "[]" untouched.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost" || host == "::1") return true;
  unsigned a, b, c, d;
  char end;
  return std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &end) == 4 && a == 127 && b < 256 && c < 256 &&
         d < 256;
}

}  // namespace

// Both the port and the host are checked before the client is touched, so a refused call leaves
// the current backend in place.
void FirebasePlugin::useAuthEmulator(const LMRInvokedUrlCommand& command) {
  // A port given as text works: "9099" reads as 9099. A missing port or text without digits reads
  // as 0 and is refused by the range check.
  const long long port = integerOf(command.argumentAtIndex(1));
  if (port < 1 || port > 65535) {
    return sendPluginErrorWithMessage(fmt::format("Port value ({}) must be between 1 and 65535", port), command);
  }
  // The page may point sign-ins (passwords, the kept session) only at this machine,
  // unless the app's configuration names the host: preference
  // "FirebaseAuthEmulatorHosts", host names separated by commas or spaces.
  const std::string host = textOrJsonArgument(command, 0);
  if (!isLoopbackHost(host)) {
    auto delegate = commandDelegate();
    auto allowed = delegate ? lumoraSettingForKey(delegate->settings(), "FirebaseAuthEmulatorHosts") : std::nullopt;
    bool listed = false;
    if (allowed && allowed->is_string()) {
      std::string list = lmr_lowercase(allowed->get<std::string>());
      for (char& c : list) {
        if (c == ',') c = ' ';
      }
      std::istringstream names(list);
      std::string name;
      while (names >> name) listed = listed || name == lmr_lowercase(host);
    }
    if (!listed) {
      return sendPluginErrorWithMessage(
          fmt::format("Auth emulator host '{}' is not this machine; list it in the preference "
                      "FirebaseAuthEmulatorHosts to allow it",
                      host),
          command);
    }
  }
  authClient()->useEmulator(host, static_cast<unsigned>(port));
  sendPluginSuccess(command);
}

// ---- The signed-in user ----

void FirebasePlugin::isUserSignedIn(const LMRInvokedUrlCommand& command) {
  sendPluginBoolResult(isSignedIn(), command, command.callbackId());
}

void FirebasePlugin::signOutUser(const LMRInvokedUrlCommand& command) {
  if (userNotSignedInError(command)) return;
  auto google = fb::GoogleSignIn::sharedInstance();
  // With a Google user present, the Firebase sign-out waits for the disconnect callback. Otherwise
  // it runs at once.
  if (google->currentUser()) {
    auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
    google->disconnect([self, command](std::optional<std::string> error) {
      if (error) {
        self->reply(LMRPluginResult::messageAsString(LMRCommandStatusError,
                                                     fmt::format("Error signing out of Google: {}", *error)),
                    command.callbackId(), false);
      }
      self->signOutOfFirebase(command);
    });
    return;
  }
  signOutOfFirebase(command);
}

// Signing out gives its result directly and not through a callback, so the reply is sent before
// this method returns.
void FirebasePlugin::signOutOfFirebase(const LMRInvokedUrlCommand& command) {
  auto result = authClient()->signOut();
  if (result) return sendPluginSuccess(command);
  reply(LMRPluginResult::messageAsString(LMRCommandStatusError,
                                         fmt::format("Error signing out of Firebase: {}", result.error().message)),
        command.callbackId(), false);
}

// Builds the user dictionary in two steps: the profile is read at once, then the ID token is
// requested and the reply is sent from that callback. Both getCurrentUser and a successful
// reloadCurrentUser end here, so they answer in the same shape.
void FirebasePlugin::extractAndReturnUserInfo(const LMRInvokedUrlCommand& command) {
  auto user = authClient()->currentFirebaseUser();
  // Checked again even though the callers did so, because reloadCurrentUser arrives here from a
  // callback and the user may have signed out in the meantime.
  if (!user) return sendPluginErrorWithError(kNotSignedIn, command);
  const auto p = user->profile();
  Value info = Value::object();
  putIfPresent(info, "name", p.displayName);
  putIfPresent(info, "email", p.email);
  // Flags are sent as 1 or 0, not as booleans. Along with uid and providers they are always set,
  // while the text fields are left out when empty.
  info["emailIsVerified"] = p.emailVerified ? 1 : 0;
  putIfPresent(info, "phoneNumber", p.phoneNumber);
  putIfPresent(info, "photoUrl", p.photoURL);
  info["uid"] = p.uid;
  info["isAnonymous"] = p.isAnonymous ? 1 : 0;
  // A time that is not known comes back as null, and the key is then left out.
  if (auto t = getTimestampFromDate(p.creationMillis); !t.is_null()) info["creationTimestamp"] = t;
  if (auto t = getTimestampFromDate(p.lastSignInMillis); !t.is_null()) info["lastSignInTimestamp"] = t;
  Value providers = Value::array();
  for (const auto& i : p.providerData) {
    Value entry = Value::object();
    putIfPresent(entry, "providerId", i.providerId);
    putIfPresent(entry, "uid", i.uid);
    putIfPresent(entry, "displayName", i.displayName);
    putIfPresent(entry, "email", i.email);
    putIfPresent(entry, "phoneNumber", i.phoneNumber);
    putIfPresent(entry, "photoUrl", i.photoURL);
    providers.push_back(std::move(entry));
  }
  info["providers"] = std::move(providers);
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  // The callback holds its own copy of the dictionary and is mutable so that it can add to it. A
  // failure to get the token is not reported: the script still gets the profile, just without
  // idToken and providerId.
  user->getIDTokenResult(false, [self, command, info](std::optional<lumora::firebase::IDTokenResult> result,
                                                      std::optional<fb::AuthError>) mutable {
    if (result) {
      info["idToken"] = result->token;
      putIfPresent(info, "providerId", result->signInProvider);
    }
    self->sendPluginDictionaryResult(info, command, command.callbackId());
  });
}

void FirebasePlugin::getCurrentUser(const LMRInvokedUrlCommand& command) {
  if (userNotSignedInError(command)) return;
  extractAndReturnUserInfo(command);
}

void FirebasePlugin::reloadCurrentUser(const LMRInvokedUrlCommand& command) {
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  withUser(command, [&](const auto& user) {
    user->reload([self, command](auto error) {
      if (error) return self->answerUserError(error, command);
      // Looks the user up again instead of using the one captured before, so the reply describes
      // whoever is signed in once the reload has finished.
      self->extractAndReturnUserInfo(command);
    });
  });
}

void FirebasePlugin::getClaims(const LMRInvokedUrlCommand& command) {
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  withUser(command, [&](const auto& user) {
    user->getIDTokenResult(true, [self, command](std::optional<fb::IDTokenResult> result, std::optional<fb::AuthError> error) {
      // The return protects the next line, which reads the result without a check and counts on it
      // being there when there is no error.
      if (error) return self->sendPluginErrorWithError(error->description, command);
      self->sendPluginDictionaryResult(result->claims, command, command.callbackId());
    });
  });
}

void FirebasePlugin::updateUserProfile(const LMRInvokedUrlCommand& command) {
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  withUser(command, [&](const auto& user) {
    const Value profile = command.argumentAtIndex(0);
    // An unset value and an empty string are different here: a missing or non-string key stays
    // unset, while "" is passed on as an empty text. Note that the key read is photoUri, whereas
    // the user dictionary names it photoUrl.
    std::optional<std::string> name, photo;
    if (profile.is_object()) {
      if (auto n = profile.find("name"); n != profile.end() && n->is_string()) name = n->get<std::string>();
      if (auto u = profile.find("photoUri"); u != profile.end() && u->is_string()) photo = u->get<std::string>();
    }
    user->updateProfile(name, photo, [self, command](auto error) { self->answerUserError(error, command); });
  });
}

void FirebasePlugin::updateUserEmail(const LMRInvokedUrlCommand& command) {
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  withUser(command, [&](const auto& user) {
    user->updateEmail(textOrJsonArgument(command, 0), [self, command](auto error) { self->answerUserError(error, command); });
  });
}

void FirebasePlugin::verifyBeforeUpdateEmail(const LMRInvokedUrlCommand& command) {
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  withUser(command, [&](const auto& user) {
    user->sendEmailVerificationBeforeUpdatingEmail(textOrJsonArgument(command, 0),
                                                   [self, command](auto error) { self->answerUserError(error, command); });
  });
}

void FirebasePlugin::sendUserEmailVerification(const LMRInvokedUrlCommand& command) {
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  withUser(command, [&](const auto& user) {
    const Value settings = command.argumentAtIndex(0);
    // Stays unset unless the script passed an object. An empty object still gives settings, with
    // their default values.
    std::optional<fb::ActionCodeSettings> codeSettings;
    if (settings.is_object()) {
      fb::ActionCodeSettings s;
      // The settings are const, so [] cannot create a missing key and must not be used on one.
      // That is why contains comes first each time.
      if (settings.contains("handleCodeInApp")) s.handleCodeInApp = lmr_boolValue(settings["handleCodeInApp"]);
      if (settings.contains("url") && settings["url"].is_string()) s.url = settings["url"].get<std::string>();
      if (settings.contains("iosBundleId") && settings["iosBundleId"].is_string()) {
        s.iOSBundleID = settings["iosBundleId"].get<std::string>();
      }
      // The other Android options count only together with a package name: {"minimumVersion":
      // "12"} alone has no effect. The version must be text; the number 12 is skipped.
      if (settings.contains("androidPackageName") && settings["androidPackageName"].is_string()) {
        s.androidPackageName = settings["androidPackageName"].get<std::string>();
        s.androidInstallIfNotAvailable = lmr_boolValue(settings.value("installIfNotAvailable", Value(false)));
        if (settings.contains("minimumVersion") && settings["minimumVersion"].is_string()) {
          s.androidMinimumVersion = settings["minimumVersion"].get<std::string>();
        }
      }
      codeSettings = s;
    }
    user->sendEmailVerification(codeSettings, [self, command](auto error) { self->answerUserError(error, command); });
  });
}

void FirebasePlugin::updateUserPassword(const LMRInvokedUrlCommand& command) {
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  withUser(command, [&](const auto& user) {
    user->updatePassword(textOrJsonArgument(command, 0), [self, command](auto error) { self->answerUserError(error, command); });
  });
}

// Does not go through withUser, since someone who has forgotten the password is usually not signed
// in.
void FirebasePlugin::sendUserPasswordResetEmail(const LMRInvokedUrlCommand& command) {
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  authClient()->sendPasswordReset(textOrJsonArgument(command, 0), std::nullopt,
                                  [self, command](auto error) { self->answerUserError(error, command); });
}

void FirebasePlugin::deleteUser(const LMRInvokedUrlCommand& command) {
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  withUser(command, [&](const auto& user) {
    user->deleteUser([self, command](auto error) { self->answerUserError(error, command); });
  });
}

// ---- Second factors ----

namespace {
constexpr const char* kCredentialKeysMissing =
    "'verificationId' and/or 'code' properties not found on 'credential' object";

// Whether a "credential" object lacks one of its two keys.
bool incompleteCredential(const Value& credential) {
  return !credential.is_object() || !credential.contains("verificationId") || !credential.contains("code");
}

std::string textOf(const Value& v) { return v.is_string() ? v.get<std::string>() : lumora::toJson(v).value_or(""); }
}  // namespace

// Serves both steps of enrolling a phone. Without a credential in the options it starts
// verification for the number in argument 0 and replies with a verificationId. Called again with
// that id and the code as options.credential, it finishes the enrolment, and argument 0 is not
// read.
void FirebasePlugin::enrollSecondAuthFactor(const LMRInvokedUrlCommand& command) {
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  withUser(command, [&](const auto& user) {
    const Value options = command.argumentAtIndex(1);
    // Missing options, a missing key and an explicit null all become null, which means the first
    // step is wanted.
    const Value credential = options.is_object() ? options.value("credential", Value(nullptr)) : Value(nullptr);
    // A credential that is there but unusable is an error. It must not fall through to the first
    // step, which would start a new verification instead of finishing the pending one.
    if (!credential.is_null() && incompleteCredential(credential)) {
      return sendPluginErrorWithMessage(kCredentialKeysMissing, command);
    }
    if (!credential.is_null()) {
      const std::string displayName = options.is_object() && options.contains("displayName")
                                          ? textOf(options["displayName"])
                                          : std::string();
      user->finalizePhoneEnrollment(textOf(credential["verificationId"]), textOf(credential["code"]), displayName,
                                    [self, command](auto error) {
                                      if (error) return self->sendPluginErrorWithError(error->description, command);
                                      self->sendPluginBoolResult(true, command, command.callbackId());
                                    });
      return;
    }
    user->startPhoneEnrollment(textOrJsonArgument(command, 0), [self, command](auto verificationId, auto error) {
      if (error) return self->sendPluginErrorWithError(error->description, command);
      self->sendPluginDictionaryResult({{"verificationId", *verificationId}}, command, command.callbackId());
    });
  });
}

// Continues a sign-in that stopped with "Second factor required". It needs the stored resolver and
// no signed-in user, because the sign-in is not complete yet. Scripts usually call it twice: with
// selectedIndex to get a verificationId, then with credential to finish.
void FirebasePlugin::verifySecondAuthFactor(const LMRInvokedUrlCommand& command) {
  auto resolver = secondFactorResolver();
  if (!resolver) return sendPluginErrorWithMessage("No multi-factor challenge exists to resolve", command);
  const Value params = command.argumentAtIndex(0);
  const bool hasIndex = params.is_object() && params.contains("selectedIndex");
  const bool hasCredential = params.is_object() && params.contains("credential");
  long long index = 0;
  if (hasIndex) {
    index = integerOf(params["selectedIndex"]);
    // The count is made signed so that it compares properly with index. With two factors, 0 and 1
    // are accepted and 2 is refused.
    const auto count = static_cast<long long>(resolver->hints().size());
    if (index < 0) {
      return sendPluginErrorWithMessage(fmt::format("Selected index value ({}) must be a positive integer", index), command);
    }
    if (index >= count) {
      return sendPluginErrorWithMessage(
          fmt::format("Selected index value ({}) exceeds the number of enrolled factors ({})", index, count), command);
    }
  }
  // Here the key's presence decides, so a credential of null is an error, while
  // enrollSecondAuthFactor treats it as absent.
  if (hasCredential && incompleteCredential(params["credential"])) {
    return sendPluginErrorWithMessage(kCredentialKeysMissing, command);
  }
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  // When both keys are given, the credential wins. The index has been range-checked by then but is
  // not used further.
  if (hasCredential) {
    const Value& credential = params["credential"];
    // Ends in handleAuthResult like a first-factor sign-in, so the script gets true or an error of
    // the same shape.
    resolver->resolveSignIn(textOf(credential["verificationId"]), textOf(credential["code"]),
                            [self, command](auto user, auto error) { self->handleAuthResult(user, error, command); });
    return;
  }
  if (hasIndex) {
    resolver->verifyHint(static_cast<std::size_t>(index), [self, command](auto verificationId, auto error) {
      if (error) return self->sendPluginErrorWithError(error->description, command);
      self->sendPluginDictionaryResult({{"verificationId", *verificationId}}, command, command.callbackId());
    });
    return;
  }
  sendPluginErrorWithMessage(
      "Neither 'selectedIndex' or 'credential' properties found on 'params' object - either one must be specified",
      command);
}

// The positions listed here are the ones unenrollSecondAuthFactor takes, since both read
// enrolledFactors from the user's profile.
void FirebasePlugin::listEnrolledSecondAuthFactors(const LMRInvokedUrlCommand& command) {
  withUser(command, [&](const auto& user) {
    sendPluginArrayResult(parseEnrolledSecondFactorsToJson(user->profile().enrolledFactors), command,
                          command.callbackId());
  });
}

void FirebasePlugin::unenrollSecondAuthFactor(const LMRInvokedUrlCommand& command) {
  auto self = std::static_pointer_cast<FirebasePlugin>(shared_from_this());
  withUser(command, [&](const auto& user) {
    // The list is read afresh on each call, so an index refers to the factors enrolled now. After
    // removing index 0 of three factors, the former index 2 is index 1, and scripts should list
    // the factors again between removals.
    const auto factors = user->profile().enrolledFactors;
    const long long index = integerOf(command.argumentAtIndex(0));
    const auto count = static_cast<long long>(factors.size());
    if (index < 0) {
      return sendPluginErrorWithMessage(fmt::format("Selected index value ({}) must be a positive integer", index), command);
    }
    if (index >= count) {
      return sendPluginErrorWithMessage(
          fmt::format("Selected index value ({}) exceeds the number of enrolled factors ({})", index, count), command);
    }
    // The position is turned into the factor's uid, which is what the removal works with. The cast
    // is in range because both bounds were checked above.
    user->unenroll(factors[static_cast<std::size_t>(index)].uid,
                   [self, command](auto error) { self->answerUserError(error, command); });
  });
}
