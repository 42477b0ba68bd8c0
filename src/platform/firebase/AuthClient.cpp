/*
 * Signs users in and keeps their tokens fresh against one of three backends: an identity service
 * inside the process, an emulator or the remote service. Operations build a JSON body and run the
 * blocking request() through background(); the answer returns on the main thread, where
 * finishSignIn() or userOperation() turns it into user state. Sign-in answers first pass
 * completeSignIn(), which sorts out the refusals that arrive as successful answers, then
 * signedInUser(), which adds the account record. The client's mutex_ guards the backend settings,
 * and each user's own mutex guards its tokens and profile. Neither is held during an HTTP call.
 */
#include "platform/firebase/AuthClient.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "platform/firebase/AuthClientInternal.h"
#include "platform/firebase/FirebaseApp.h"
#include "platform/firebase/IdentityService.h"
#include "platform/firebase/Jwt.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/SecureRandom.h"
#include "platform/foundation/Sha256.h"

namespace lumora::firebase {
namespace authclient {

// Wall-clock seconds since 1970, the scale of a token's "iat" and "exp" claims, so the two can be
// compared and subtracted directly.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A missing key and a value that is not text both give an empty string, so callers need only one
// test. A field holding the number 5 reads as empty, not as "5".
std::string textOf(const Value& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// No value means absent or not usable as a number, which is kept apart from 0: callers reading
// "exp" then keep the expiry they worked out from the lifetime instead of taking the token as
// expired in 1970.
std::optional<std::int64_t> secondsOf(const Value& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(key);
  if (it == body.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto n = it->get<std::uint64_t>();
    return n > static_cast<std::uint64_t>(INT64_MAX) ? std::nullopt : std::optional<std::int64_t>(n);
  }
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // The range is checked before the cast, since casting a double that int64 cannot hold is
    // undefined. Inside the range the fraction is dropped: 1700000000.9 becomes 1700000000.
    if (!std::isfinite(d) || d < -9e15 || d > 9e15) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Takes a count sent either as a number or as decimal text, so 1700000000000 and "1700000000000"
// read the same. An absent field, another type or text without leading digits gives 0.
std::int64_t integerOf(const Value& body, const char* key) {
  if (!body.is_object()) return 0;
  auto it = body.find(key);
  if (it == body.end()) return 0;
  if (it->is_number()) return secondsOf(body, key).value_or(0);
  if (it->is_string()) return std::strtoll(it->get<std::string>().c_str(), nullptr, 10);
  return 0;
}

// Turns a lifetime in text into seconds from 0 to 366 days (31622400). "3600" gives 3600, while
// empty text and "-5" give 0. The upper bound keeps the sum with the current time far from
// overflow, even when strtoll saturates on a huge number.
std::int64_t lifetimeOf(const std::string& seconds) {
  const long long n = std::strtoll(seconds.c_str(), nullptr, 10);
  return std::clamp<long long>(n, 0, 366LL * 24 * 3600);
}


bool boolOf(const Value& body, const char* key) {
  if (!body.is_object()) return false;
  auto it = body.find(key);
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

Value objectOf(const Value& body, const char* key) {
  if (!body.is_object()) return Value::object();
  auto it = body.find(key);
  return it != body.end() && it->is_object() ? *it : Value::object();
}

// Keeps the order of the server's list. Anything but an array gives no factors, and a field
// missing from an entry is left empty instead of dropping the entry.
std::vector<MultiFactorInfo> factorsFrom(const Value& list) {
  std::vector<MultiFactorInfo> factors;
  if (!list.is_array()) return factors;
  for (const auto& f : list) {
    MultiFactorInfo info;
    info.uid = textOf(f, "mfaEnrollmentId");
    info.displayName = textOf(f, "displayName");
    info.phoneNumber = textOf(f, "phoneInfo");
    factors.push_back(std::move(info));
  }
  return factors;
}

// Sign in with Apple: the identity token carries the SHA-256 of the request's raw
// nonce, and the credential the raw nonce; they must match (checked here as well, so
// that every backend refuses a mismatch).
std::optional<AuthError> nonceMismatch(const AuthCredential& c) {
  if (c.kind != AuthCredential::Kind::Provider || c.provider != "apple.com") return std::nullopt;
  // The token is only decoded here to read its nonce claim; one that cannot be decoded is refused
  // with its own error code before any comparison.
  auto decoded = jwt::decode(c.idToken);
  if (!decoded) return AuthError::make(17004);
  const std::string hashed = stringOr(decoded->payload, "nonce");
  // An absent nonce on either side counts as a mismatch. Without the two empty checks, a token
  // that carries no nonce claim would be compared as if it were an ordinary value.
  if (hashed.empty() || c.rawNonce.empty() || sha256Hex(c.rawNonce) != hashed) return AuthError::make(17094);
  return std::nullopt;
}

// Only options that were set go into the body, so "unset" and "false" stay different on the wire:
// handleCodeInApp set to false is sent as false, while an unset one leaves the key out.
void addSettings(Value& body, const std::optional<ActionCodeSettings>& s) {
  if (!s) return;
  if (s->url) body["continueUrl"] = *s->url;
  if (s->handleCodeInApp) body["canHandleCodeInApp"] = *s->handleCodeInApp;
  if (s->iOSBundleID) body["iOSBundleId"] = *s->iOSBundleID;
  if (s->androidPackageName) body["androidPackageName"] = *s->androidPackageName;
  if (s->androidInstallIfNotAvailable) body["androidInstallApp"] = *s->androidInstallIfNotAvailable;
  if (s->androidMinimumVersion) body["androidMinimumVersion"] = *s->androidMinimumVersion;
}

}  // namespace authclient

// Names a client that has no state folder. The name reaches only the embedded service, as the last
// argument of handle(). If no random bytes can be had, the fixed name "unnamed" is used.
static std::string randomClientName() {
  auto bytes = secureRandomBytes(8);
  return bytes ? jwt::base64UrlEncode(std::string(bytes->begin(), bytes->end())) : std::string("unnamed");
}

// Accepts decimal digits only, for ports 1 to 65535: "9099" gives 9099, while "", "0", "+80" and
// "65536" give nothing. The limit of five characters also keeps strtoul from overflowing.
std::optional<unsigned> portOf(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const unsigned long port = std::strtoul(text.c_str(), nullptr, 10);
  if (port == 0 || port > 65535) return std::nullopt;
  return static_cast<unsigned>(port);
}

using namespace authclient;

// ---- The client ----

AuthClient::AuthClient(std::string stateFolder, std::string projectId, std::string apiKey)
    : stateFolder_(std::move(stateFolder)), projectId_(std::move(projectId)), apiKey_(std::move(apiKey)) {
  // The same client keeps its name across launches (the folder it keeps its user in).
  clientId_ = stateFolder_.empty() ? "client:" + randomClientName() : "client:" + sha256Hex(stateFolder_).substr(0, 16);
}

// The client must be owned by a shared_ptr from the start, because its operations call
// shared_from_this() and weak_from_this().
std::shared_ptr<AuthClient> AuthClient::make(std::string stateFolder, std::string projectId, std::string apiKey) {
  auto client = std::shared_ptr<AuthClient>(new AuthClient(std::move(stateFolder), std::move(projectId), std::move(apiKey)));
  if (const char* host = std::getenv("FIREBASE_AUTH_EMULATOR_HOST"); host && *host) {
    const std::string text = host;
    // Splitting at the last colon leaves colons inside the host alone: "[::1]:9099" gives host
    // "[::1]" and port 9099. Text without a colon has no port and is logged and ignored.
    const auto colon = text.rfind(':');
    const auto port = colon == std::string::npos ? std::nullopt : portOf(text.substr(colon + 1));
    if (port) {
      client->useEmulator(text.substr(0, colon), *port);
    } else {
      logf("Firebase Auth: FIREBASE_AUTH_EMULATOR_HOST is not host:port ({}); not used", text);
    }
  }
  // Comes after the emulator choice, so the backend is settled before any kept state is restored.
  // Users are tied to a backend identity, and freshToken() turns away one that belongs to another.
  client->restore();
  return client;
}

std::shared_ptr<AuthClient> AuthClient::make() {
  std::string projectId = "lumora-local", apiKey;
  // Without a default app the local project name and an empty key stay in place. An app with an
  // empty project id also keeps the local name, but its key is taken over.
  if (auto app = FirebaseApp::defaultApp()) {
    if (!app->options().projectID.empty()) projectId = app->options().projectID;
    apiKey = app->options().apiKey;
  }
  auto container = AppContainer::current();
  // With no container the state folder is empty. The client then gets a random name, and
  // embeddedService() asks for the current container's service instead of opening a folder.
  return make(container ? container->library() + "/Application Support/Firebase" : std::string(), projectId, apiKey);
}

void AuthClient::useEmulator(const std::string& host, unsigned port) {
  std::lock_guard lock(mutex_);
  backend_ = Backend::Emulator;
  httpBase_ = fmt::format("http://{}:{}/", host, port);
}

void AuthClient::useRemoteService() {
  std::lock_guard lock(mutex_);
  backend_ = Backend::Remote;
  // Only the scheme is set, so the path appended by request() has to begin with the host name.
  httpBase_ = "https://";
}

// A service given here is used as it is. A null pointer selects the embedded backend but leaves
// the service to be opened by embeddedService() on first need.
void AuthClient::useEmbeddedService(std::shared_ptr<IdentityService> service) {
  std::lock_guard lock(mutex_);
  backend_ = Backend::Embedded;
  embedded_ = std::move(service);
}

// Includes the emulator's address, unlike backend(), so two emulators on different ports count as
// different services. Users are stamped with this text, and freshToken() compares it before using
// their tokens; changing its wording would sign out users stamped with the old one.
std::string AuthClient::backendIdentity() const {
  std::lock_guard lock(mutex_);
  switch (backend_) {
    case Backend::Emulator: return "emulator " + httpBase_;
    case Backend::Remote: return "remote";
    default: return "embedded";
  }
}

std::string AuthClient::backend() const {
  std::lock_guard lock(mutex_);
  switch (backend_) {
    case Backend::Emulator: return "emulator";
    case Backend::Remote: return "remote";
    default: return "embedded";
  }
}

// Opens the service on first need and keeps it. The lock is held while opening, so two threads
// cannot open the same folder twice. A failure is returned but not remembered, and the next call
// tries again.
Expected<std::shared_ptr<IdentityService>> AuthClient::embeddedService() {
  std::lock_guard lock(mutex_);
  if (embedded_) return embedded_;
  auto service = stateFolder_.empty() ? IdentityService::forCurrentContainer(projectId_)
                                      : IdentityService::open(stateFolder_ + "/Identity", projectId_);
  if (service) embedded_ = *service;
  return service;
}

// What happens depends on the backend: the remote one refuses, the embedded service makes the
// token itself, and for the emulator an unsigned token valid for 3600 seconds is built here.
Expected<std::string> AuthClient::createCustomToken(const std::string& uid, const Value& claims) {
  const std::string which = backend();
  if (which == "remote") {
    return Failure{1, "custom tokens for Firebase Authentication are made by the project's own server"};
  }
  if (which == "embedded") {
    auto service = embeddedService();
    if (!service) return service.error();
    return (*service)->createCustomToken(uid, claims);
  }
  // The emulator: the same token unsigned, checked as the embedded service checks its own.
  if (uid.empty() || uid.size() > 128) return Failure{1, "a custom token's uid must have 1 to 128 characters"};
  const std::int64_t now = nowSeconds();
  Value payload = {{"iss", "firebase-auth-emulator@example.com"},
                   {"sub", "firebase-auth-emulator@example.com"},
                   {"aud", "https://identitytoolkit.googleapis.com/google.identity.identitytoolkit.v1.IdentityToolkit"},
                   {"iat", now},
                   {"exp", now + 3600},
                   {"uid", uid}};
  // Empty claims, or claims that are not an object, leave the key out of the payload instead of
  // sending an empty one.
  if (claims.is_object() && !claims.empty()) payload["claims"] = claims;
  return jwt::unsignedToken(payload);
}

void AuthClient::setLanguageCode(std::string code) {
  std::lock_guard lock(mutex_);
  languageCode_ = std::move(code);
}

std::string AuthClient::languageCode() const {
  std::lock_guard lock(mutex_);
  return languageCode_;
}

// Sends one call to the selected backend and waits for it, so it belongs on a background thread.
// On success the body is an object and error is empty; on failure the body is null and error is
// set. Callers can therefore read fields without checking the body's type again.
AuthClient::Answer AuthClient::request(const std::string& path, const Value& body) {
  Backend backend;
  std::string base, apiKey, language, clientId;
  {
    // The settings are copied together and the lock released before the call. A slow server then
    // does not block the setters, and a backend switch midway cannot mix one backend's base with
    // another's kind.
    std::lock_guard lock(mutex_);
    backend = backend_;
    clientId = clientId_;
    base = httpBase_;
    apiKey = apiKey_;
    language = languageCode_;
  }
  net::JsonHttpResponse response;
  if (backend == Backend::Emulator || backend == Backend::Remote) {
    static const net::JsonHttpClient http(30);
    net::HttpHeaders headers;
    if (!language.empty()) headers.emplace_back("X-Firebase-Locale", language);
    // The emulator gets a placeholder when no key is configured, so that its "key" parameter is
    // not empty. For the remote service an empty key is sent as it is.
    const std::string key = apiKey.empty() && backend == Backend::Emulator ? "fake-api-key" : apiKey;
    auto answer = http.post(base + path + "?key=" + percentEncode(key, URLCharacterSet::Unreserved), body, headers);
    if (!answer) {
      logf("Firebase Auth: {} failed: {}", path, answer.error().message);
      return {nullptr, AuthError::make(17020)};
    }
    response = std::move(*answer);
  } else {
    auto service = embeddedService();
    if (!service) {
      logf("Firebase Auth: the identity service cannot start: {}", service.error().message);
      return {nullptr, AuthError::make(17999)};
    }
    response = (*service)->handle(path, body, clientId);
  }
  // HTTP and embedded answers meet here and are judged alike. A body that is not an object is a
  // failure even with status 200. From {"error": {"message": "EMAIL_EXISTS"}} the text
  // "EMAIL_EXISTS" selects the error, and an answer without a message counts as "INTERNAL_ERROR".
  if (response.status >= 400 || !response.body.is_object()) {
    std::string message = response.body.is_object() && response.body.contains("error")
                              ? textOf(response.body["error"], "message")
                              : std::string();
    return {nullptr, AuthError::fromServerMessage(message.empty() ? "INTERNAL_ERROR" : message)};
  }
  return {std::move(response.body), std::nullopt};
}

// Runs work off the main thread and then done on it. Code in done may therefore touch the current
// user and call completions, while blocking calls such as request() belong in work.
void AuthClient::background(std::function<Answer()> work, std::function<void(Answer)> done) {
  dispatch::globalAsync([work = std::move(work), done = std::move(done)]() mutable {
    // The answer travels in a shared pointer because the inner lambda is not mutable: its captures
    // are const, but what the pointer leads to can still be moved out.
    auto answer = std::make_shared<Answer>(work());
    dispatch::mainAsync([answer, done = std::move(done)] { done(std::move(*answer)); });
  });
}

AuthClient::Answer AuthClient::signedInUser(const std::string& idToken, const std::string& refreshToken,
                                            const std::string& expiresIn) {
  // Sign-in answers carry tokens but not the whole account, so the record is fetched with the new
  // ID token. The result joins "user", "idToken", "refreshToken" and "expiresIn" in one body, the
  // form userFromAnswer() expects.
  Answer lookup = request(accounts("lookup"), {{"idToken", idToken}});
  if (lookup.error) return lookup;
  auto users = lookup.body.find("users");
  if (users == lookup.body.end() || !users->is_array() || users->empty()) return {nullptr, AuthError::make(17011)};
  Value body = {{"user", (*users)[0]},
                {"idToken", idToken},
                {"refreshToken", refreshToken},
                {"expiresIn", expiresIn.empty() ? "3600" : expiresIn}};
  return {std::move(body), std::nullopt};
}

// Takes the raw answer of a sign-in call. An answer can arrive without an error and still not be a
// sign-in, so the three special cases are tested before any token is read; only what is left goes
// on to signedInUser().
AuthClient::Answer AuthClient::completeSignIn(Answer answer) {
  if (answer.error) return answer;
  const Value& body = answer.body;
  if (auto message = textOf(body, "errorMessage"); !message.empty()) {
    AuthError error = AuthError::fromServerMessage(message);
    error.email = textOf(body, "email");
    // When the provider's tokens came back, they are packed into a credential on the error, so the
    // caller can use them later without asking the provider again.
    if (!textOf(body, "oauthIdToken").empty() || !textOf(body, "oauthAccessToken").empty()) {
      error.updatedCredential =
          AuthCredential::oauth(textOf(body, "providerId"), textOf(body, "oauthIdToken"), textOf(body, "oauthAccessToken"));
    }
    return {nullptr, std::move(error)};
  }
  if (boolOf(body, "needConfirmation")) {
    // The provider's address is another account's, and the provider does not vouch for
    // it: that account is signed in to another way first, then the provider linked.
    AuthError error = AuthError::make(17012);
    error.email = textOf(body, "email");
    if (!textOf(body, "oauthIdToken").empty() || !textOf(body, "oauthAccessToken").empty()) {
      error.updatedCredential =
          AuthCredential::oauth(textOf(body, "providerId"), textOf(body, "oauthIdToken"), textOf(body, "oauthAccessToken"));
    }
    return {nullptr, std::move(error)};
  }
  // The first factor was accepted but a second is needed, so there are no tokens to use yet. The
  // resolver carries the pending credential and the enrolled factors for the next step, and holds
  // the client only weakly.
  if (auto pending = textOf(body, "mfaPendingCredential"); !pending.empty()) {
    AuthError error = AuthError::make(17078);
    error.email = textOf(body, "email");
    error.resolver = std::make_shared<MultiFactorResolver>(weak_from_this(), factorsFrom(body.contains("mfaInfo") ? body["mfaInfo"] : Value::array()),
                                                           pending, error.email);
    return {nullptr, std::move(error)};
  }
  return signedInUser(textOf(body, "idToken"), textOf(body, "refreshToken"), textOf(body, "expiresIn"));
}

// Builds a user from the joined body of signedInUser(). The "user" key is read without a check, so
// a raw server answer must not be passed in. The result is a new object; callers decide whether it
// becomes current or is copied into an existing one.
std::shared_ptr<FirebaseUser> AuthClient::userFromAnswer(const Value& body) {
  const Value& record = body["user"];
  FirebaseUser::Profile p;
  p.uid = textOf(record, "localId");
  p.email = textOf(record, "email");
  p.displayName = textOf(record, "displayName");
  p.photoURL = textOf(record, "photoUrl");
  p.phoneNumber = textOf(record, "phoneNumber");
  p.emailVerified = boolOf(record, "emailVerified");
  p.creationMillis = integerOf(record, "createdAt");
  p.lastSignInMillis = integerOf(record, "lastLoginAt");
  if (auto providers = record.find("providerUserInfo"); providers != record.end() && providers->is_array()) {
    for (const auto& entry : *providers) {
      UserInfo info{textOf(entry, "providerId"), textOf(entry, "rawId"),       textOf(entry, "displayName"),
                    textOf(entry, "email"),      textOf(entry, "phoneNumber"), textOf(entry, "photoUrl")};
      // Some entries have no "rawId"; the federated id then stands in, so the provider's id is
      // empty only if both are missing.
      if (info.uid.empty()) info.uid = textOf(entry, "federatedId");
      p.providerData.push_back(std::move(info));
    }
  }
  p.enrolledFactors = factorsFrom(record.contains("mfaInfo") ? record["mfaInfo"] : Value::array());
  const std::string idToken = textOf(body, "idToken");
  std::string signInProvider;
  // This is the fallback: at 1700000000 with "3600" it gives 1700003600. If the token decodes and
  // has a usable "exp", that claim replaces it, so time spent in transit does not stretch the
  // lifetime.
  std::int64_t expiresAt = nowSeconds() + lifetimeOf(textOf(body, "expiresIn"));
  if (auto decoded = jwt::decode(idToken)) {
    signInProvider = stringOr(objectOf(decoded->payload, "firebase"), "sign_in_provider");
    if (auto exp = secondsOf(decoded->payload, "exp")) expiresAt = *exp;
  }
  bool wasAnonymous = false;
  // The token may not name its provider, so an account already known as anonymous keeps that mark
  // while its uid is the same. It still loses the mark as soon as the record shows an email or a
  // linked provider.
  if (auto current = currentFirebaseUser(); current && current->uid() == p.uid) {
    wasAnonymous = current->profile().isAnonymous;
  }
  p.isAnonymous = p.providerData.empty() && p.email.empty() && (signInProvider == "anonymous" || wasAnonymous);
  auto user =
      std::make_shared<FirebaseUser>(weak_from_this(), std::move(p), idToken, textOf(body, "refreshToken"), expiresAt);
  // Ties the tokens to the service that issued them, which freshToken() checks before it uses
  // them.
  user->backend_ = backendIdentity();
  return user;
}

// Last step of a sign-in, run on the main thread through background(). An error goes to the
// completion and leaves the current user as it was; otherwise the new user replaces the current
// one or is merged into it. An empty completion is allowed.
void AuthClient::finishSignIn(Answer answer, std::shared_ptr<AuthCredential>, bool reauthenticateOf,
                              const std::string& expectedUid, UserCallback completion) {
  if (answer.error) {
    if (completion) completion(nullptr, std::move(answer.error));
    return;
  }
  auto user = userFromAnswer(answer.body);
  // Checked before anything is stored, so re-authenticating as a different account leaves the
  // current user and its tokens alone.
  if (reauthenticateOf && user->uid() != expectedUid) {
    if (completion) completion(nullptr, AuthError::make(17024));
    return;
  }
  auto previous = currentFirebaseUser();
  if (previous && previous->uid() == user->uid()) {
    // The same account signed in again (linking, re-authentication): the user object
    // script and callers hold stays the current one and takes the new state.
    {
      // Both locks are taken together, which avoids a deadlock with a thread locking the same pair
      // in the other order. The block ends before persist() and notify(), so neither runs with
      // these locks held.
      std::scoped_lock lock(previous->mutex_, user->mutex_);
      previous->profile_ = user->profile_;
      previous->idToken_ = user->idToken_;
      previous->refreshToken_ = user->refreshToken_;
      previous->expiresAt_ = user->expiresAt_;
      previous->backend_ = user->backend_;
    }
    persist();
    notify(false, true);
    if (completion) completion(previous, std::nullopt);
    return;
  }
  setCurrentUser(user, true);
  if (completion) completion(user, std::nullopt);
}

// ---- Sign-in ----

namespace {

// "postBody" is form-encoded text inside the JSON, so each value is percent-encoded; otherwise a
// "&" or "+" in a token would change the fields. Provider "google.com" with ID token "a+b" gives
// "providerId=google.com&id_token=a%2Bb". Empty parts are left out.
Value idpBody(const AuthCredential& c) {
  std::string post = "providerId=" + percentEncode(c.provider, URLCharacterSet::Unreserved);
  if (!c.idToken.empty()) post += "&id_token=" + percentEncode(c.idToken, URLCharacterSet::Unreserved);
  if (!c.accessToken.empty()) post += "&access_token=" + percentEncode(c.accessToken, URLCharacterSet::Unreserved);
  if (!c.rawNonce.empty()) post += "&nonce=" + percentEncode(c.rawNonce, URLCharacterSet::Unreserved);
  return {{"postBody", post}, {"requestUri", "http://localhost"}, {"returnIdpCredential", true},
          {"returnSecureToken", true}};
}

void answerError(const ErrorCallback& completion, AuthClient::Answer a) {
  if (completion) completion(std::move(a.error));
}

}  // namespace

// Returns the path and fills body to match it, so the two must be used together. Each kind of
// credential has its own endpoint; a new kind needs a case here, or it would get an empty path.
std::string AuthClient::credentialPath(const AuthCredential& c, Value& body) const {
  switch (c.kind) {
    case AuthCredential::Kind::Password:
      body = {{"email", c.email}, {"password", c.password}, {"returnSecureToken", true}};
      return accounts("signInWithPassword");
    case AuthCredential::Kind::Phone:
      body = {{"sessionInfo", c.verificationId}, {"code", c.code}};
      return accounts("signInWithPhoneNumber");
    case AuthCredential::Kind::Provider:
      body = idpBody(c);
      return accounts("signInWithIdp");
  }
  return {};
}

// The lambdas hold a strong reference to the client, which keeps it alive until the completion has
// run, even if the caller lets go of it.
void AuthClient::createUser(const std::string& email, const std::string& password, UserCallback completion) {
  auto self = shared_from_this();
  background([self, email, password] {
    return self->completeSignIn(
        self->request(accounts("signUp"), {{"email", email}, {"password", password}, {"returnSecureToken", true}}));
  }, [self, completion](Answer a) { self->finishSignIn(std::move(a), nullptr, false, {}, completion); });
}

void AuthClient::signIn(const std::string& email, const std::string& password, UserCallback completion) {
  signInWithCredential(AuthCredential::emailPassword(email, password), std::move(completion));
}

void AuthClient::signInWithCustomToken(const std::string& token, UserCallback completion) {
  auto self = shared_from_this();
  background([self, token] {
    return self->completeSignIn(
        self->request(accounts("signInWithCustomToken"), {{"token", token}, {"returnSecureToken", true}}));
  }, [self, completion](Answer a) { self->finishSignIn(std::move(a), nullptr, false, {}, completion); });
}

void AuthClient::signInAnonymously(UserCallback completion) {
  auto self = shared_from_this();
  auto current = currentFirebaseUser();
  // An anonymous user is reused, since a second "signUp" would create another account and leave
  // the first one behind. The completion is still posted to the main loop, so it never runs before
  // this method returns.
  if (current && current->profile().isAnonymous) {
    dispatch::mainAsync([current, completion] {
      if (completion) completion(current, std::nullopt);
    });
    return;
  }
  background([self] { return self->completeSignIn(self->request(accounts("signUp"), {{"returnSecureToken", true}})); },
             [self, completion](Answer a) { self->finishSignIn(std::move(a), nullptr, false, {}, completion); });
}

void AuthClient::signInWithCredential(std::shared_ptr<AuthCredential> credential, UserCallback completion) {
  auto self = shared_from_this();
  background([self, credential] {
    // Checked before any request, so a mismatched Apple credential is not sent to a backend. The
    // error skips completeSignIn() and reaches the completion through finishSignIn().
    if (auto mismatch = nonceMismatch(*credential)) return Answer{nullptr, std::move(mismatch)};
    Value body;
    const std::string path = self->credentialPath(*credential, body);
    return self->completeSignIn(self->request(path, body));
  }, [self, credential, completion](Answer a) { self->finishSignIn(std::move(a), credential, false, {}, completion); });
}

// Signs nobody in. The text handed over is the answer's "sessionInfo"; a phone credential keeps it
// as verificationId, and credentialPath() sends it back with the code.
void AuthClient::verifyPhoneNumber(const std::string& phone, TextCallback completion) {
  auto self = shared_from_this();
  background([self, phone] { return self->request(accounts("sendVerificationCode"), {{"phoneNumber", phone}}); },
             [completion](Answer a) {
               if (a.error) return completion(std::nullopt, std::move(a.error));
               completion(textOf(a.body, "sessionInfo"), std::nullopt);
             });
}

void AuthClient::sendPasswordReset(const std::string& email, std::optional<ActionCodeSettings> settings,
                                   ErrorCallback completion) {
  auto self = shared_from_this();
  Value body = {{"requestType", "PASSWORD_RESET"}, {"email", email}};
  // Done on the calling thread, so the finished body is copied into the work and the settings are
  // not needed afterwards.
  addSettings(body, settings);
  background([self, body] { return self->request(accounts("sendOobCode"), body); },
             [completion](Answer a) { answerError(completion, std::move(a)); });
}

void AuthClient::confirmPasswordReset(const std::string& code, const std::string& newPassword,
                                      ErrorCallback completion) {
  auto self = shared_from_this();
  background([self, code, newPassword] {
    return self->request(accounts("resetPassword"), {{"oobCode", code}, {"newPassword", newPassword}});
  }, [completion](Answer a) { answerError(completion, std::move(a)); });
}

// Sends the code alone, without an ID token, and keeps nothing of the answer. The current user's
// profile therefore stays as it was, even if the code changed the account on the server.
void AuthClient::applyActionCode(const std::string& code, ErrorCallback completion) {
  auto self = shared_from_this();
  background([self, code] { return self->request(accounts("update"), {{"oobCode", code}}); },
             [completion](Answer a) { answerError(completion, std::move(a)); });
}

// ---- Tokens ----

AuthClient::Answer AuthClient::freshToken(const std::shared_ptr<FirebaseUser>& user, bool force) {
  // Returns a usable ID token as a text body, refreshing it if force is set or the kept one is
  // about to expire. It may wait for the server, so it runs in background work. The fields are
  // copied under the user's lock, which is released before the request.
  std::string idToken, refreshToken, owner;
  std::int64_t expiresAt;
  {
    std::lock_guard lock(user->mutex_);
    idToken = user->idToken_;
    refreshToken = user->refreshToken_;
    expiresAt = user->expiresAt_;
    owner = user->backend_;
  }
  if (owner != backendIdentity()) {
    // Signed in with another service than the one the client now speaks to: its tokens
    // are not sent there. The person signs in again.
    logf("Firebase Auth: the signed-in user belongs to another authentication service; signed out");
    std::weak_ptr<AuthClient> weak = weak_from_this();
    // Signing out happens on the main thread, and the user is compared again there, because
    // someone else may have signed in since. The weak reference keeps this call from extending the
    // client's life.
    dispatch::mainAsync([weak, user] {
      auto self = weak.lock();
      if (self && self->currentFirebaseUser() == user) (void)self->signOut();
    });
    return {nullptr, AuthError::make(17021)};
  }
  // A token with exactly kRefreshMargin seconds left is already refreshed, which leaves the caller
  // time to use the one it gets.
  if (!force && !idToken.empty() && expiresAt - nowSeconds() > kRefreshMargin) return {Value(idToken), std::nullopt};
  Answer a = request(kToken, {{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}});
  if (a.error) return a;
  const std::string fresh = textOf(a.body, "id_token");
  std::int64_t newExpiry = nowSeconds() + lifetimeOf(textOf(a.body, "expires_in"));
  if (auto decoded = jwt::decode(fresh)) {
    if (auto exp = secondsOf(decoded->payload, "exp")) newExpiry = *exp;
  }
  bool changed;
  {
    std::lock_guard lock(user->mutex_);
    changed = user->idToken_ != fresh;
    user->idToken_ = fresh;
    // The refresh token is replaced only when the server sends a new one; otherwise the old one
    // stays, as the next refresh depends on it.
    if (auto next = textOf(a.body, "refresh_token"); !next.empty()) user->refreshToken_ = next;
    user->expiresAt_ = newExpiry;
  }
  // Listeners hear only of a token that really changed, and only if this user is still current
  // when the main loop gets there.
  if (changed) {
    std::weak_ptr<AuthClient> weak = weak_from_this();
    dispatch::mainAsync([weak, user] {
      auto self = weak.lock();
      if (self && self->currentFirebaseUser() == user) self->notifyTokenChanged();
    });
  }
  return {Value(fresh), std::nullopt};
}

// Common path for changes to a signed-in account: get a fresh token, run work with it, fetch the
// account again and copy the result into the caller's user object. The first error ends the chain
// and goes to the completion.
void AuthClient::userOperation(const std::shared_ptr<FirebaseUser>& user,
                               std::function<Answer(const std::string& idToken)> work, ErrorCallback completion) {
  auto self = shared_from_this();
  background([self, user, work] {
    Answer token = self->freshToken(user, false);
    if (token.error) return token;
    Answer a = work(token.body.get<std::string>());
    if (a.error) return a;
    // A deleted account has no record left to look up, so its answer skips signedInUser() and is
    // recognised again on the main thread.
    if (a.body.is_object() && boolOf(a.body, "deleted")) return a;
    std::string idToken = textOf(a.body, "idToken"), refreshToken = textOf(a.body, "refreshToken"),
                expiresIn = textOf(a.body, "expiresIn");
    // Not every change issues new tokens. The token just used is then kept, along with the user's
    // refresh token and the time left: an expiry 1000 seconds ahead gives "1000", a past one "0".
    // The lock ends with this block, before the lookup.
    if (idToken.empty()) {
      idToken = token.body.get<std::string>();
      std::lock_guard lock(user->mutex_);
      refreshToken = user->refreshToken_;
      expiresIn = std::to_string(std::max<std::int64_t>(0, user->expiresAt_ - nowSeconds()));
    }
    return self->signedInUser(idToken, refreshToken, expiresIn);
  }, [self, user, completion](Answer a) {
    if (a.error) {
      if (completion) completion(std::move(a.error));
      return;
    }
    if (a.body.is_object() && boolOf(a.body, "deleted")) {
      // Only the user the operation was started for is signed out; if another has become current
      // meanwhile, that one stays.
      if (self->currentFirebaseUser() == user) (void)self->signOut();
      if (completion) completion(std::nullopt);
      return;
    }
    auto updated = self->userFromAnswer(a.body);
    bool tokenChanged;
    {
      // The state is copied into the existing object, so holders of that user see the change
      // without fetching a new one. Both locks are held so that tokens, expiry and profile change
      // together.
      std::scoped_lock lock(user->mutex_, updated->mutex_);
      tokenChanged = user->idToken_ != updated->idToken_;
      user->profile_ = updated->profile_;
      user->idToken_ = updated->idToken_;
      user->refreshToken_ = updated->refreshToken_;
      user->expiresAt_ = updated->expiresAt_;
      user->backend_ = updated->backend_;
    }
    // A user who is no longer current is still updated, but nothing is saved and no listener is
    // called, since both concern the current user. A change that kept the ID token is saved
    // without notifying.
    if (self->currentFirebaseUser() == user) {
      self->persist();
      if (tokenChanged) self->notify(false, true);
    }
    if (completion) completion(std::nullopt);
  });
}

}  // namespace lumora::firebase
