#include "platform/firebase/AuthClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <openssl/evp.h>

#include "platform/firebase/FirebaseApp.h"
#include "platform/firebase/IdentityService.h"
#include "platform/firebase/Jwt.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"
#include "platform/services/SecureRandom.h"
#include "platform/services/Sha256.h"

namespace lumora::firebase {
namespace {

constexpr const char* kAccounts = "identitytoolkit.googleapis.com/v1/accounts:";
constexpr const char* kMfa = "identitytoolkit.googleapis.com/v2/accounts/";
constexpr const char* kToken = "securetoken.googleapis.com/v1/token";
constexpr std::int64_t kRefreshMargin = 5 * 60;

std::string accounts(const char* action) { return std::string(kAccounts) + action; }
std::string mfa(const char* action) { return std::string(kMfa) + action; }

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string textOf(const Value& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t integerOf(const Value& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end()) return 0;
  if (it->is_number()) return it->get<std::int64_t>();
  if (it->is_string()) return std::strtoll(it->get<std::string>().c_str(), nullptr, 10);
  return 0;
}

struct ErrorKind {
  int code;
  const char* name;
};

const std::map<std::string, ErrorKind>& serverErrors() {
  static const std::map<std::string, ErrorKind> table = {
      {"INVALID_CUSTOM_TOKEN", {17000, "ERROR_INVALID_CUSTOM_TOKEN"}},
      {"CREDENTIAL_MISMATCH", {17002, "ERROR_CUSTOM_TOKEN_MISMATCH"}},
      {"INVALID_IDP_RESPONSE", {17004, "ERROR_INVALID_CREDENTIAL"}},
      {"INVALID_LOGIN_CREDENTIALS", {17004, "ERROR_INVALID_CREDENTIAL"}},
      {"USER_DISABLED", {17005, "ERROR_USER_DISABLED"}},
      {"OPERATION_NOT_ALLOWED", {17006, "ERROR_OPERATION_NOT_ALLOWED"}},
      {"EMAIL_EXISTS", {17007, "ERROR_EMAIL_ALREADY_IN_USE"}},
      {"INVALID_EMAIL", {17008, "ERROR_INVALID_EMAIL"}},
      {"INVALID_PASSWORD", {17009, "ERROR_WRONG_PASSWORD"}},
      {"MISSING_PASSWORD", {17009, "ERROR_WRONG_PASSWORD"}},
      {"TOO_MANY_ATTEMPTS_TRY_LATER", {17010, "ERROR_TOO_MANY_REQUESTS"}},
      {"EMAIL_NOT_FOUND", {17011, "ERROR_USER_NOT_FOUND"}},
      {"USER_NOT_FOUND", {17011, "ERROR_USER_NOT_FOUND"}},
      {"CREDENTIAL_TOO_OLD_LOGIN_AGAIN", {17014, "ERROR_REQUIRES_RECENT_LOGIN"}},
      {"PROVIDER_ALREADY_LINKED", {17015, "ERROR_PROVIDER_ALREADY_LINKED"}},
      {"NO_SUCH_PROVIDER", {17016, "ERROR_NO_SUCH_PROVIDER"}},
      {"INVALID_ID_TOKEN", {17017, "ERROR_INVALID_USER_TOKEN"}},
      {"INVALID_REFRESH_TOKEN", {17017, "ERROR_INVALID_USER_TOKEN"}},
      {"MISSING_ID_TOKEN", {17017, "ERROR_INVALID_USER_TOKEN"}},
      {"TOKEN_EXPIRED", {17021, "ERROR_USER_TOKEN_EXPIRED"}},
      {"INVALID_API_KEY", {17023, "ERROR_INVALID_API_KEY"}},
      {"API_KEY_INVALID", {17023, "ERROR_INVALID_API_KEY"}},
      {"USER_MISMATCH", {17024, "ERROR_USER_MISMATCH"}},
      {"FEDERATED_USER_ID_ALREADY_LINKED", {17025, "ERROR_CREDENTIAL_ALREADY_IN_USE"}},
      {"PHONE_NUMBER_EXISTS", {17025, "ERROR_CREDENTIAL_ALREADY_IN_USE"}},
      {"WEAK_PASSWORD", {17026, "ERROR_WEAK_PASSWORD"}},
      {"EXPIRED_OOB_CODE", {17029, "ERROR_EXPIRED_ACTION_CODE"}},
      {"INVALID_OOB_CODE", {17030, "ERROR_INVALID_ACTION_CODE"}},
      {"MISSING_EMAIL", {17034, "ERROR_MISSING_EMAIL"}},
      {"MISSING_PHONE_NUMBER", {17041, "ERROR_MISSING_PHONE_NUMBER"}},
      {"INVALID_PHONE_NUMBER", {17042, "ERROR_INVALID_PHONE_NUMBER"}},
      {"MISSING_CODE", {17043, "ERROR_MISSING_VERIFICATION_CODE"}},
      {"INVALID_CODE", {17044, "ERROR_INVALID_VERIFICATION_CODE"}},
      {"MISSING_SESSION_INFO", {17045, "ERROR_MISSING_VERIFICATION_ID"}},
      {"INVALID_SESSION_INFO", {17046, "ERROR_INVALID_VERIFICATION_ID"}},
      {"SESSION_EXPIRED", {17051, "ERROR_SESSION_EXPIRED"}},
      {"INVALID_PENDING_TOKEN", {17081, "ERROR_INVALID_MULTI_FACTOR_SESSION"}},
      {"INVALID_MFA_PENDING_CREDENTIAL", {17081, "ERROR_INVALID_MULTI_FACTOR_SESSION"}},
      {"MFA_ENROLLMENT_NOT_FOUND", {17082, "ERROR_MULTI_FACTOR_INFO_NOT_FOUND"}},
      {"UNVERIFIED_EMAIL", {17084, "ERROR_UNVERIFIED_EMAIL"}},
      {"SECOND_FACTOR_EXISTS", {17085, "ERROR_SECOND_FACTOR_ALREADY_ENROLLED"}},
      {"MISSING_OR_INVALID_NONCE", {17094, "ERROR_MISSING_OR_INVALID_NONCE"}},
  };
  return table;
}

const char* nameOfCode(int code) {
  if (code == 17020) return "ERROR_NETWORK_REQUEST_FAILED";
  if (code == 17078) return "ERROR_SECOND_FACTOR_REQUIRED";
  for (const auto& [message, kind] : serverErrors()) {
    if (kind.code == code) return kind.name;
  }
  return "ERROR_INTERNAL_ERROR";
}

// ---- The refresh token at rest: sealed with AES-256-GCM under a key of its own ----

std::optional<std::string> readSmallFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

bool writePrivateFile(const std::string& path, const std::string& bytes) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  const std::string temporary = path + ".new";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  // Written whole and renamed into place (no fsync: this runs on the main thread, and a
  // lost write only signs the user out).
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

std::optional<std::string> stateKey(const std::string& path, bool create) {
  if (auto key = readSmallFile(path); key && key->size() == 32) return key;
  if (!create) return std::nullopt;
  auto random = secureRandomBytes(32);
  if (!random) return std::nullopt;
  std::string key(random->begin(), random->end());
  if (!writePrivateFile(path, key)) return std::nullopt;
  return key;
}

std::optional<std::string> seal(const std::string& key, const std::string& plain) {
  auto iv = secureRandomBytes(12);
  if (!iv) return std::nullopt;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(iv->begin(), iv->end());
  std::string cipher(plain.size() + 16, '\0');
  int length = 0, final = 0;
  unsigned char tag[16];
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               iv->data()) == 1 &&
            EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &length,
                              reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(cipher.data()) + length, &final) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  cipher.resize(static_cast<std::size_t>(length + final));
  out += cipher;
  out.append(reinterpret_cast<const char*>(tag), 16);
  return base64Encode(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
}

std::optional<std::string> unseal(const std::string& key, const std::string& sealed) {
  auto bytes = base64Decode(sealed);
  if (!bytes || bytes->size() < 28) return std::nullopt;
  const std::string data(bytes->begin(), bytes->end());
  const std::string iv = data.substr(0, 12), tag = data.substr(data.size() - 16),
                    cipher = data.substr(12, data.size() - 28);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string plain(cipher.size() + 16, '\0');
  int length = 0, final = 0;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &length,
                              reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<char*>(tag.data())) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + length, &final) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  plain.resize(static_cast<std::size_t>(length + final));
  return plain;
}

Value infoToJson(const UserInfo& i) {
  return {{"providerId", i.providerId}, {"uid", i.uid},       {"displayName", i.displayName},
          {"email", i.email},           {"phoneNumber", i.phoneNumber}, {"photoURL", i.photoURL}};
}
UserInfo infoFromJson(const Value& v) {
  return {textOf(v, "providerId"), textOf(v, "uid"), textOf(v, "displayName"),
          textOf(v, "email"),      textOf(v, "phoneNumber"), textOf(v, "photoURL")};
}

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

}  // namespace

// ---- Errors ----

std::string authErrorDescription(int code) {
  static const std::map<int, const char*> texts = {
      {17000, "The custom token format is incorrect. Please check the documentation."},
      {17002, "The custom token corresponds to a different audience."},
      {17004, "The supplied auth credential is malformed or has expired."},
      {17005, "The user account has been disabled by an administrator."},
      {17006, "The given sign-in provider is disabled for this Firebase project. Enable it in the Firebase console, "
              "under the sign-in method tab of the Auth section."},
      {17007, "The email address is already in use by another account."},
      {17008, "The email address is badly formatted."},
      {17009, "The password is invalid or the user does not have a password."},
      {17010, "We have blocked all requests from this device due to unusual activity. Try again later."},
      {17011, "There is no user record corresponding to this identifier. The user may have been deleted."},
      {17014, "This operation is sensitive and requires recent authentication. Log in again before retrying this "
              "request."},
      {17015, "User can only be linked to one identity for the given provider."},
      {17016, "User was not linked to an account with the given provider."},
      {17017, "This user's credential isn't valid for this project. This can happen if the user's token has been "
              "tampered with, or if the user isn't for the project associated with this API key."},
      {17020, "Network error (such as timeout, interrupted connection or unreachable host) has occurred."},
      {17021, "The user's credential is no longer valid. The user must sign in again."},
      {17023, "An invalid API Key was supplied in the request."},
      {17024, "The supplied credentials do not correspond to the previously signed in user."},
      {17025, "This credential is already associated with a different user account."},
      {17026, "The password must be 6 characters long or more."},
      {17029, "The action code has expired."},
      {17030, "The action code is invalid. This can happen if the code is malformed, expired, or has already been "
              "used."},
      {17034, "An email address must be provided."},
      {17041, "To send verification codes, provide a phone number for the recipient."},
      {17042, "The format of the phone number provided is incorrect. Please enter the phone number in a format that "
              "can be parsed into E.164 format. E.164 phone numbers are written in the format [+][country code]"
              "[subscriber number including area code]."},
      {17043, "The phone auth credential was created with an empty verification code."},
      {17044, "The verification code from SMS/TOTP is invalid. Please check and enter the correct verification code "
              "again."},
      {17045, "The phone auth credential was created with an empty verification ID."},
      {17046, "The verification ID used to create the phone auth credential is invalid."},
      {17051, "The SMS code has expired. Please re-send the verification code to try again."},
      {17078, "Please complete a second factor challenge to finish signing into this account."},
      {17081, "The multi-factor session is invalid."},
      {17082, "The multi-factor info is not found."},
      {17084, "The operation requires a verified email."},
      {17085, "The second factor is already enrolled on this account."},
      {17094, "The request does not contain a valid nonce. This can occur if the SHA-256 hash of the provided raw "
              "nonce does not match the hashed nonce in the ID token payload."},
  };
  auto it = texts.find(code);
  return it != texts.end() ? it->second
                           : "An internal error has occurred, print and inspect the error details for more information.";
}

AuthError AuthError::make(int code) {
  AuthError error;
  error.code = code;
  error.name = nameOfCode(code);
  error.description = authErrorDescription(code);
  return error;
}

AuthError AuthError::fromServerMessage(const std::string& message) {
  const std::string name = message.substr(0, message.find(" :"));
  auto it = serverErrors().find(name);
  AuthError error = make(it != serverErrors().end() ? it->second.code : 17999);
  if (it != serverErrors().end()) error.name = it->second.name;
  error.serverMessage = message;
  return error;
}

// ---- Credentials ----

std::shared_ptr<AuthCredential> AuthCredential::emailPassword(std::string email, std::string password) {
  auto c = std::make_shared<AuthCredential>();
  c->kind = Kind::Password;
  c->provider = "password";
  c->email = std::move(email);
  c->password = std::move(password);
  return c;
}

std::shared_ptr<AuthCredential> AuthCredential::phone(std::string verificationId, std::string code) {
  auto c = std::make_shared<AuthCredential>();
  c->kind = Kind::Phone;
  c->provider = "phone";
  c->verificationId = std::move(verificationId);
  c->code = std::move(code);
  return c;
}

std::shared_ptr<AuthCredential> AuthCredential::oauth(std::string providerId, std::string idToken,
                                                      std::string accessToken, std::string rawNonce) {
  auto c = std::make_shared<AuthCredential>();
  c->kind = Kind::Provider;
  c->provider = std::move(providerId);
  c->idToken = std::move(idToken);
  c->accessToken = std::move(accessToken);
  c->rawNonce = std::move(rawNonce);
  return c;
}

// ---- The client ----

AuthClient::AuthClient(std::string stateFolder, std::string projectId, std::string apiKey)
    : stateFolder_(std::move(stateFolder)), projectId_(std::move(projectId)), apiKey_(std::move(apiKey)) {}

std::shared_ptr<AuthClient> AuthClient::make(std::string stateFolder, std::string projectId, std::string apiKey) {
  auto client = std::shared_ptr<AuthClient>(new AuthClient(std::move(stateFolder), std::move(projectId), std::move(apiKey)));
  if (const char* host = std::getenv("FIREBASE_AUTH_EMULATOR_HOST"); host && *host) {
    const std::string text = host;
    const auto colon = text.rfind(':');
    if (colon != std::string::npos) {
      client->useEmulator(text.substr(0, colon), static_cast<unsigned>(std::strtoul(text.c_str() + colon + 1, nullptr, 10)));
    }
  }
  client->restore();
  return client;
}

std::shared_ptr<AuthClient> AuthClient::make() {
  std::string projectId = "lumora-local", apiKey;
  if (auto app = FirebaseApp::defaultApp()) {
    if (!app->options().projectID.empty()) projectId = app->options().projectID;
    apiKey = app->options().apiKey;
  }
  auto container = AppContainer::current();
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
  httpBase_ = "https://";
}

void AuthClient::useEmbeddedService(std::shared_ptr<IdentityService> service) {
  std::lock_guard lock(mutex_);
  backend_ = Backend::Embedded;
  embedded_ = std::move(service);
}

std::string AuthClient::backend() const {
  std::lock_guard lock(mutex_);
  switch (backend_) {
    case Backend::Emulator: return "emulator";
    case Backend::Remote: return "remote";
    default: return "embedded";
  }
}

Expected<std::shared_ptr<IdentityService>> AuthClient::embeddedService() {
  std::lock_guard lock(mutex_);
  if (embedded_) return embedded_;
  auto service = stateFolder_.empty() ? IdentityService::forCurrentContainer(projectId_)
                                      : IdentityService::open(stateFolder_ + "/Identity", projectId_);
  if (service) embedded_ = *service;
  return service;
}

void AuthClient::setLanguageCode(std::string code) {
  std::lock_guard lock(mutex_);
  languageCode_ = std::move(code);
}

std::string AuthClient::languageCode() const {
  std::lock_guard lock(mutex_);
  return languageCode_;
}

AuthClient::Answer AuthClient::request(const std::string& path, const Value& body) {
  Backend backend;
  std::string base, apiKey, language;
  {
    std::lock_guard lock(mutex_);
    backend = backend_;
    base = httpBase_;
    apiKey = apiKey_;
    language = languageCode_;
  }
  net::JsonHttpResponse response;
  if (backend == Backend::Emulator || backend == Backend::Remote) {
    static const net::JsonHttpClient http(30);
    net::HttpHeaders headers;
    if (!language.empty()) headers.emplace_back("X-Firebase-Locale", language);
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
    response = (*service)->handle(path, body);
  }
  if (response.status >= 400 || !response.body.is_object()) {
    std::string message = response.body.is_object() && response.body.contains("error")
                              ? textOf(response.body["error"], "message")
                              : std::string();
    return {nullptr, AuthError::fromServerMessage(message.empty() ? "INTERNAL_ERROR" : message)};
  }
  return {std::move(response.body), std::nullopt};
}

void AuthClient::background(std::function<Answer()> work, std::function<void(Answer)> done) {
  dispatch::globalAsync([work = std::move(work), done = std::move(done)]() mutable {
    auto answer = std::make_shared<Answer>(work());
    dispatch::mainAsync([answer, done = std::move(done)] { done(std::move(*answer)); });
  });
}

AuthClient::Answer AuthClient::signedInUser(const std::string& idToken, const std::string& refreshToken,
                                            const std::string& expiresIn) {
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

AuthClient::Answer AuthClient::completeSignIn(Answer answer) {
  if (answer.error) return answer;
  const Value& body = answer.body;
  if (auto message = textOf(body, "errorMessage"); !message.empty()) {
    AuthError error = AuthError::fromServerMessage(message);
    error.email = textOf(body, "email");
    if (!textOf(body, "oauthIdToken").empty() || !textOf(body, "oauthAccessToken").empty()) {
      error.updatedCredential =
          AuthCredential::oauth(textOf(body, "providerId"), textOf(body, "oauthIdToken"), textOf(body, "oauthAccessToken"));
    }
    return {nullptr, std::move(error)};
  }
  if (auto pending = textOf(body, "mfaPendingCredential"); !pending.empty()) {
    AuthError error = AuthError::make(17078);
    error.email = textOf(body, "email");
    error.resolver = std::make_shared<MultiFactorResolver>(weak_from_this(), factorsFrom(body.value("mfaInfo", Value::array())),
                                                           pending, error.email);
    return {nullptr, std::move(error)};
  }
  return signedInUser(textOf(body, "idToken"), textOf(body, "refreshToken"), textOf(body, "expiresIn"));
}

std::shared_ptr<FirebaseUser> AuthClient::userFromAnswer(const Value& body) {
  const Value& record = body["user"];
  FirebaseUser::Profile p;
  p.uid = textOf(record, "localId");
  p.email = textOf(record, "email");
  p.displayName = textOf(record, "displayName");
  p.photoURL = textOf(record, "photoUrl");
  p.phoneNumber = textOf(record, "phoneNumber");
  p.emailVerified = record.value("emailVerified", false);
  p.creationMillis = integerOf(record, "createdAt");
  p.lastSignInMillis = integerOf(record, "lastLoginAt");
  if (auto providers = record.find("providerUserInfo"); providers != record.end() && providers->is_array()) {
    for (const auto& entry : *providers) {
      UserInfo info{textOf(entry, "providerId"), textOf(entry, "rawId"),       textOf(entry, "displayName"),
                    textOf(entry, "email"),      textOf(entry, "phoneNumber"), textOf(entry, "photoUrl")};
      if (info.uid.empty()) info.uid = textOf(entry, "federatedId");
      p.providerData.push_back(std::move(info));
    }
  }
  p.enrolledFactors = factorsFrom(record.value("mfaInfo", Value::array()));
  for (auto& f : p.enrolledFactors) {
    for (const auto& entry : record["mfaInfo"]) {
      if (textOf(entry, "mfaEnrollmentId") == f.uid) {
        f.enrollmentMillis = 0;
      }
    }
  }
  const std::string idToken = textOf(body, "idToken");
  std::string signInProvider;
  std::int64_t expiresAt = nowSeconds() + std::strtoll(textOf(body, "expiresIn").c_str(), nullptr, 10);
  if (auto decoded = jwt::decode(idToken)) {
    signInProvider = stringOr(decoded->payload.value("firebase", Value::object()), "sign_in_provider");
    if (decoded->payload.contains("exp") && decoded->payload["exp"].is_number()) {
      expiresAt = decoded->payload["exp"].get<std::int64_t>();
    }
  }
  bool wasAnonymous = false;
  if (auto current = currentFirebaseUser(); current && current->uid() == p.uid) {
    wasAnonymous = current->profile().isAnonymous;
  }
  p.isAnonymous = p.providerData.empty() && p.email.empty() && (signInProvider == "anonymous" || wasAnonymous);
  return std::make_shared<FirebaseUser>(weak_from_this(), std::move(p), idToken, textOf(body, "refreshToken"),
                                        expiresAt);
}

void AuthClient::finishSignIn(Answer answer, std::shared_ptr<AuthCredential>, bool reauthenticateOf,
                              const std::string& expectedUid, UserCallback completion) {
  if (answer.error) {
    if (completion) completion(nullptr, std::move(answer.error));
    return;
  }
  auto user = userFromAnswer(answer.body);
  if (reauthenticateOf && user->uid() != expectedUid) {
    if (completion) completion(nullptr, AuthError::make(17024));
    return;
  }
  auto previous = currentFirebaseUser();
  if (previous && previous->uid() == user->uid()) {
    // The same account signed in again (linking, re-authentication): the user object
    // script and callers hold stays the current one and takes the new state.
    {
      std::scoped_lock lock(previous->mutex_, user->mutex_);
      previous->profile_ = user->profile_;
      previous->idToken_ = user->idToken_;
      previous->refreshToken_ = user->refreshToken_;
      previous->expiresAt_ = user->expiresAt_;
    }
    persist();
    notify(false, true);
    if (completion) completion(previous, std::nullopt);
    return;
  }
  setCurrentUser(user, true);
  if (completion) completion(user, std::nullopt);
}

std::shared_ptr<User> AuthClient::currentUser() const { return currentFirebaseUser(); }

std::shared_ptr<FirebaseUser> AuthClient::currentFirebaseUser() const {
  std::lock_guard lock(mutex_);
  return user_;
}

void AuthClient::setCurrentUser(std::shared_ptr<FirebaseUser> user, bool notifyState) {
  {
    std::lock_guard lock(mutex_);
    user_ = std::move(user);
  }
  persist();
  notify(notifyState, true);
}

Auth::ListenerHandle AuthClient::addStateDidChangeListener(Listener listener) {
  return addListener(std::move(listener), true);
}

Auth::ListenerHandle AuthClient::addIDTokenDidChangeListener(Listener listener) {
  return addListener(std::move(listener), false);
}

// Registers the listener and calls it once, soon, with the current user.
Auth::ListenerHandle AuthClient::addListener(Listener listener, bool stateListener) {
  auto shared = std::make_shared<Listener>(std::move(listener));
  ListenerHandle handle;
  {
    std::lock_guard lock(mutex_);
    handle = nextHandle_++;
    listeners_.push_back({handle, stateListener, shared});
  }
  std::weak_ptr<AuthClient> weak = weak_from_this();
  std::weak_ptr<Listener> weakListener = shared;
  dispatch::mainAsync([weak, weakListener] {
    auto self = weak.lock();
    auto l = weakListener.lock();
    if (self && l && *l) (*l)(*self, self->currentFirebaseUser());
  });
  return handle;
}

void AuthClient::removeListener(ListenerHandle handle) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [handle](const Entry& e) { return e.handle == handle; });
}

void AuthClient::notify(bool state, bool token) {
  std::vector<std::shared_ptr<Listener>> chosen;
  std::shared_ptr<FirebaseUser> user;
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : listeners_) {
      if ((e.state && state) || (!e.state && token)) chosen.push_back(e.listener);
    }
    user = user_;
  }
  for (const auto& l : chosen) {
    if (*l) (*l)(*this, user);
  }
}

void AuthClient::notifyTokenChanged() {
  persist();
  notify(false, true);
}

Expected<void> AuthClient::signOut() {
  bool had;
  {
    std::lock_guard lock(mutex_);
    had = user_ != nullptr;
    user_.reset();
  }
  persist();
  if (had) notify(true, true);
  return {};
}

// ---- Sign-in ----

namespace {

Value idpBody(const AuthCredential& c) {
  std::string post = "providerId=" + percentEncode(c.provider, URLCharacterSet::Unreserved);
  if (!c.idToken.empty()) post += "&id_token=" + percentEncode(c.idToken, URLCharacterSet::Unreserved);
  if (!c.accessToken.empty()) post += "&access_token=" + percentEncode(c.accessToken, URLCharacterSet::Unreserved);
  if (!c.rawNonce.empty()) post += "&nonce=" + percentEncode(c.rawNonce, URLCharacterSet::Unreserved);
  return {{"postBody", post}, {"requestUri", "http://localhost"}, {"returnIdpCredential", true},
          {"returnSecureToken", true}};
}

// Sign in with Apple: the identity token carries the SHA-256 of the request's raw
// nonce, and the credential the raw nonce; they must match (checked here as well, so
// that every backend refuses a mismatch).
std::optional<AuthError> nonceMismatch(const AuthCredential& c) {
  if (c.kind != AuthCredential::Kind::Provider || c.provider != "apple.com") return std::nullopt;
  auto decoded = jwt::decode(c.idToken);
  if (!decoded) return AuthError::make(17004);
  const std::string hashed = stringOr(decoded->payload, "nonce");
  if (hashed.empty() || c.rawNonce.empty() || sha256Hex(c.rawNonce) != hashed) return AuthError::make(17094);
  return std::nullopt;
}

}  // namespace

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
    if (auto mismatch = nonceMismatch(*credential)) return Answer{nullptr, std::move(mismatch)};
    Value body;
    const std::string path = self->credentialPath(*credential, body);
    return self->completeSignIn(self->request(path, body));
  }, [self, credential, completion](Answer a) { self->finishSignIn(std::move(a), credential, false, {}, completion); });
}

void AuthClient::verifyPhoneNumber(const std::string& phone, TextCallback completion) {
  auto self = shared_from_this();
  background([self, phone] { return self->request(accounts("sendVerificationCode"), {{"phoneNumber", phone}}); },
             [completion](Answer a) {
               if (a.error) return completion(std::nullopt, std::move(a.error));
               completion(textOf(a.body, "sessionInfo"), std::nullopt);
             });
}

namespace {
void addSettings(Value& body, const std::optional<ActionCodeSettings>& s) {
  if (!s) return;
  if (s->url) body["continueUrl"] = *s->url;
  if (s->handleCodeInApp) body["canHandleCodeInApp"] = *s->handleCodeInApp;
  if (s->iOSBundleID) body["iOSBundleId"] = *s->iOSBundleID;
  if (s->androidPackageName) body["androidPackageName"] = *s->androidPackageName;
  if (s->androidInstallIfNotAvailable) body["androidInstallApp"] = *s->androidInstallIfNotAvailable;
  if (s->androidMinimumVersion) body["androidMinimumVersion"] = *s->androidMinimumVersion;
}

void answerError(const ErrorCallback& completion, AuthClient::Answer a) {
  if (completion) completion(std::move(a.error));
}
}  // namespace

void AuthClient::sendPasswordReset(const std::string& email, std::optional<ActionCodeSettings> settings,
                                   ErrorCallback completion) {
  auto self = shared_from_this();
  Value body = {{"requestType", "PASSWORD_RESET"}, {"email", email}};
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

void AuthClient::applyActionCode(const std::string& code, ErrorCallback completion) {
  auto self = shared_from_this();
  background([self, code] { return self->request(accounts("update"), {{"oobCode", code}}); },
             [completion](Answer a) { answerError(completion, std::move(a)); });
}

// ---- Tokens ----

AuthClient::Answer AuthClient::freshToken(const std::shared_ptr<FirebaseUser>& user, bool force) {
  std::string idToken, refreshToken;
  std::int64_t expiresAt;
  {
    std::lock_guard lock(user->mutex_);
    idToken = user->idToken_;
    refreshToken = user->refreshToken_;
    expiresAt = user->expiresAt_;
  }
  if (!force && !idToken.empty() && expiresAt - nowSeconds() > kRefreshMargin) return {Value(idToken), std::nullopt};
  Answer a = request(kToken, {{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}});
  if (a.error) return a;
  const std::string fresh = textOf(a.body, "id_token");
  std::int64_t newExpiry = nowSeconds() + std::strtoll(textOf(a.body, "expires_in").c_str(), nullptr, 10);
  if (auto decoded = jwt::decode(fresh); decoded && decoded->payload.contains("exp")) {
    newExpiry = decoded->payload["exp"].get<std::int64_t>();
  }
  bool changed;
  {
    std::lock_guard lock(user->mutex_);
    changed = user->idToken_ != fresh;
    user->idToken_ = fresh;
    if (auto next = textOf(a.body, "refresh_token"); !next.empty()) user->refreshToken_ = next;
    user->expiresAt_ = newExpiry;
  }
  if (changed) {
    std::weak_ptr<AuthClient> weak = weak_from_this();
    dispatch::mainAsync([weak, user] {
      auto self = weak.lock();
      if (self && self->currentFirebaseUser() == user) self->notifyTokenChanged();
    });
  }
  return {Value(fresh), std::nullopt};
}

void AuthClient::userOperation(const std::shared_ptr<FirebaseUser>& user,
                               std::function<Answer(const std::string& idToken)> work, ErrorCallback completion) {
  auto self = shared_from_this();
  background([self, user, work] {
    Answer token = self->freshToken(user, false);
    if (token.error) return token;
    Answer a = work(token.body.get<std::string>());
    if (a.error) return a;
    if (a.body.is_object() && a.body.value("deleted", false)) return a;
    std::string idToken = textOf(a.body, "idToken"), refreshToken = textOf(a.body, "refreshToken"),
                expiresIn = textOf(a.body, "expiresIn");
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
    if (a.body.is_object() && a.body.value("deleted", false)) {
      if (self->currentFirebaseUser() == user) (void)self->signOut();
      if (completion) completion(std::nullopt);
      return;
    }
    auto updated = self->userFromAnswer(a.body);
    bool tokenChanged;
    {
      std::scoped_lock lock(user->mutex_, updated->mutex_);
      tokenChanged = user->idToken_ != updated->idToken_;
      user->profile_ = updated->profile_;
      user->idToken_ = updated->idToken_;
      user->refreshToken_ = updated->refreshToken_;
      user->expiresAt_ = updated->expiresAt_;
    }
    if (self->currentFirebaseUser() == user) {
      self->persist();
      if (tokenChanged) self->notify(false, true);
    }
    if (completion) completion(std::nullopt);
  });
}

// ---- Persistence ----

void AuthClient::persist() const {
  if (stateFolder_.empty()) return;
  const std::string path = stateFolder_ + "/auth-user.json";
  auto user = currentFirebaseUser();
  if (!user) {
    ::unlink(path.c_str());
    return;
  }
  auto key = stateKey(stateFolder_ + "/auth-state.key", true);
  std::lock_guard lock(user->mutex_);
  const auto& p = user->profile_;
  Value providers = Value::array();
  for (const auto& i : p.providerData) providers.push_back(infoToJson(i));
  Value factors = Value::array();
  for (const auto& f : p.enrolledFactors) {
    factors.push_back({{"mfaEnrollmentId", f.uid}, {"displayName", f.displayName}, {"phoneInfo", f.phoneNumber}});
  }
  auto sealed = key ? seal(*key, user->refreshToken_) : std::nullopt;
  if (!sealed) {
    logf("Firebase Auth: the signed-in user cannot be kept (no key for its refresh token)");
    return;
  }
  Value state = {{"uid", p.uid},
                 {"email", p.email},
                 {"displayName", p.displayName},
                 {"photoURL", p.photoURL},
                 {"phoneNumber", p.phoneNumber},
                 {"emailVerified", p.emailVerified},
                 {"isAnonymous", p.isAnonymous},
                 {"creationMillis", p.creationMillis},
                 {"lastSignInMillis", p.lastSignInMillis},
                 {"providerData", providers},
                 {"enrolledFactors", factors},
                 {"idToken", user->idToken_},
                 {"expiresAt", user->expiresAt_},
                 {"sealedRefreshToken", *sealed}};
  if (!writePrivateFile(path, toJson(state).value_or("{}"))) logf("Firebase Auth: cannot write {}", path);
}

void AuthClient::restore() {
  if (stateFolder_.empty()) return;
  auto text = readSmallFile(stateFolder_ + "/auth-user.json");
  if (!text) return;
  auto state = parseJson(*text, false);
  auto key = stateKey(stateFolder_ + "/auth-state.key", false);
  if (!state || !state->is_object() || !key) return;
  auto refresh = unseal(*key, textOf(*state, "sealedRefreshToken"));
  if (!refresh) {
    logf("Firebase Auth: the kept user's refresh token cannot be read; signed out");
    return;
  }
  FirebaseUser::Profile p;
  p.uid = textOf(*state, "uid");
  p.email = textOf(*state, "email");
  p.displayName = textOf(*state, "displayName");
  p.photoURL = textOf(*state, "photoURL");
  p.phoneNumber = textOf(*state, "phoneNumber");
  p.emailVerified = state->value("emailVerified", false);
  p.isAnonymous = state->value("isAnonymous", false);
  p.creationMillis = integerOf(*state, "creationMillis");
  p.lastSignInMillis = integerOf(*state, "lastSignInMillis");
  for (const auto& i : state->value("providerData", Value::array())) p.providerData.push_back(infoFromJson(i));
  p.enrolledFactors = factorsFrom(state->value("enrolledFactors", Value::array()));
  if (p.uid.empty()) return;
  std::lock_guard lock(mutex_);
  user_ = std::make_shared<FirebaseUser>(weak_from_this(), std::move(p), textOf(*state, "idToken"), *refresh,
                                         integerOf(*state, "expiresAt"));
}

// ---- The user ----

FirebaseUser::FirebaseUser(std::weak_ptr<AuthClient> auth, Profile profile, std::string idToken,
                           std::string refreshToken, std::int64_t expiresAt)
    : auth_(std::move(auth)),
      profile_(std::move(profile)),
      idToken_(std::move(idToken)),
      refreshToken_(std::move(refreshToken)),
      expiresAt_(expiresAt) {}

std::string FirebaseUser::uid() const {
  std::lock_guard lock(mutex_);
  return profile_.uid;
}

FirebaseUser::Profile FirebaseUser::profile() const {
  std::lock_guard lock(mutex_);
  return profile_;
}

std::string FirebaseUser::idTokenNow() const {
  std::lock_guard lock(mutex_);
  return idToken_;
}

namespace {
std::optional<AuthError> noClient() { return AuthError::make(17999); }
}  // namespace

void FirebaseUser::getIDToken(std::function<void(std::optional<std::string>, std::optional<std::string>)> completion) {
  getIDTokenResult(false, [completion](std::optional<IDTokenResult> result, std::optional<AuthError> error) {
    if (error) return completion(std::nullopt, error->description);
    completion(result->token, std::nullopt);
  });
}

void FirebaseUser::getIDTokenResult(
    std::function<void(std::optional<IDTokenResult>, std::optional<std::string>)> completion) {
  getIDTokenResult(false, [completion](std::optional<IDTokenResult> result, std::optional<AuthError> error) {
    completion(std::move(result), error ? std::optional<std::string>(error->description) : std::nullopt);
  });
}

void FirebaseUser::getIDTokenResult(bool forceRefresh,
                                    std::function<void(std::optional<IDTokenResult>, std::optional<AuthError>)> completion) {
  auto auth = auth_.lock();
  if (!auth) {
    dispatch::mainAsync([completion] { completion(std::nullopt, noClient()); });
    return;
  }
  auto self = shared_from_this();
  auth->background([auth, self, forceRefresh] { return auth->freshToken(self, forceRefresh); },
                   [completion](AuthClient::Answer a) {
                     if (a.error) return completion(std::nullopt, std::move(a.error));
                     IDTokenResult result;
                     result.token = a.body.get<std::string>();
                     if (auto decoded = jwt::decode(result.token)) {
                       result.claims = decoded->payload;
                       result.signInProvider =
                           stringOr(decoded->payload.value("firebase", Value::object()), "sign_in_provider");
                     }
                     completion(std::move(result), std::nullopt);
                   });
}

#define LUMORA_WITH_AUTH(completion)                                                     \
  auto auth = auth_.lock();                                                              \
  if (!auth) {                                                                           \
    dispatch::mainAsync([completion] {                                                   \
      if (completion) completion(noClient());                                            \
    });                                                                                  \
    return;                                                                              \
  }                                                                                      \
  auto self = shared_from_this();

void FirebaseUser::reload(ErrorCallback completion) {
  LUMORA_WITH_AUTH(completion)
  auth->userOperation(self, [](const std::string&) { return AuthClient::Answer{Value::object(), std::nullopt}; },
                      std::move(completion));
}

void FirebaseUser::unlink(const std::string& providerId, ErrorCallback completion) {
  LUMORA_WITH_AUTH(completion)
  auth->userOperation(self, [auth, providerId](const std::string& token) {
    return auth->request(accounts("update"), {{"idToken", token}, {"deleteProvider", Value::array({providerId})}});
  }, std::move(completion));
}

void FirebaseUser::updateProfile(std::optional<std::string> displayName, std::optional<std::string> photoURL,
                                 ErrorCallback completion) {
  LUMORA_WITH_AUTH(completion)
  auth->userOperation(self, [auth, displayName, photoURL](const std::string& token) {
    Value body = {{"idToken", token}, {"returnSecureToken", true}};
    Value remove = Value::array();
    if (displayName) {
      if (displayName->empty()) remove.push_back("DISPLAY_NAME");
      else body["displayName"] = *displayName;
    }
    if (photoURL) {
      if (photoURL->empty()) remove.push_back("PHOTO_URL");
      else body["photoUrl"] = *photoURL;
    }
    if (!remove.empty()) body["deleteAttribute"] = remove;
    return auth->request(accounts("update"), body);
  }, std::move(completion));
}

void FirebaseUser::updateEmail(const std::string& email, ErrorCallback completion) {
  LUMORA_WITH_AUTH(completion)
  auth->userOperation(self, [auth, email](const std::string& token) {
    return auth->request(accounts("update"), {{"idToken", token}, {"email", email}, {"returnSecureToken", true}});
  }, std::move(completion));
}

void FirebaseUser::updatePassword(const std::string& password, ErrorCallback completion) {
  LUMORA_WITH_AUTH(completion)
  auth->userOperation(self, [auth, password](const std::string& token) {
    return auth->request(accounts("update"), {{"idToken", token}, {"password", password}, {"returnSecureToken", true}});
  }, std::move(completion));
}

void FirebaseUser::sendEmailVerificationBeforeUpdatingEmail(const std::string& email, ErrorCallback completion) {
  LUMORA_WITH_AUTH(completion)
  auth->userOperation(self, [auth, email](const std::string& token) {
    auto a = auth->request(accounts("sendOobCode"),
                           {{"requestType", "VERIFY_AND_CHANGE_EMAIL"}, {"idToken", token}, {"newEmail", email}});
    if (!a.error) a.body = Value::object();
    return a;
  }, std::move(completion));
}

void FirebaseUser::sendEmailVerification(std::optional<ActionCodeSettings> settings, ErrorCallback completion) {
  LUMORA_WITH_AUTH(completion)
  auth->userOperation(self, [auth, settings](const std::string& token) {
    Value body = {{"requestType", "VERIFY_EMAIL"}, {"idToken", token}};
    addSettings(body, settings);
    auto a = auth->request(accounts("sendOobCode"), body);
    if (!a.error) a.body = Value::object();
    return a;
  }, std::move(completion));
}

void FirebaseUser::deleteUser(ErrorCallback completion) {
  LUMORA_WITH_AUTH(completion)
  auth->userOperation(self, [auth](const std::string& token) {
    auto a = auth->request(accounts("delete"), {{"idToken", token}});
    if (!a.error) a.body = {{"deleted", true}};
    return a;
  }, std::move(completion));
}

void FirebaseUser::startPhoneEnrollment(const std::string& phone, TextCallback completion) {
  auto auth = auth_.lock();
  if (!auth) {
    dispatch::mainAsync([completion] { completion(std::nullopt, noClient()); });
    return;
  }
  auto self = shared_from_this();
  auth->background([auth, self, phone] {
    auto token = auth->freshToken(self, false);
    if (token.error) return token;
    return auth->request(mfa("mfaEnrollment:start"),
                         {{"idToken", token.body}, {"phoneEnrollmentInfo", {{"phoneNumber", phone}}}});
  }, [completion](AuthClient::Answer a) {
    if (a.error) return completion(std::nullopt, std::move(a.error));
    completion(stringOr(a.body.value("phoneSessionInfo", Value::object()), "sessionInfo"), std::nullopt);
  });
}

void FirebaseUser::finalizePhoneEnrollment(const std::string& verificationId, const std::string& code,
                                           const std::string& displayName, ErrorCallback completion) {
  LUMORA_WITH_AUTH(completion)
  auth->userOperation(self, [auth, verificationId, code, displayName](const std::string& token) {
    Value body = {{"idToken", token}, {"phoneVerificationInfo", {{"sessionInfo", verificationId}, {"code", code}}}};
    if (!displayName.empty()) body["displayName"] = displayName;
    return auth->request(mfa("mfaEnrollment:finalize"), body);
  }, std::move(completion));
}

void FirebaseUser::unenroll(const std::string& enrollmentId, ErrorCallback completion) {
  LUMORA_WITH_AUTH(completion)
  auth->userOperation(self, [auth, enrollmentId](const std::string& token) {
    return auth->request(mfa("mfaEnrollment:withdraw"), {{"idToken", token}, {"mfaEnrollmentId", enrollmentId}});
  }, std::move(completion));
}

void FirebaseUser::link(std::shared_ptr<AuthCredential> credential, UserCallback completion) {
  auto auth = auth_.lock();
  if (!auth) {
    dispatch::mainAsync([completion] { completion(nullptr, noClient()); });
    return;
  }
  auto self = shared_from_this();
  auth->background([auth, self, credential] {
    if (auto mismatch = nonceMismatch(*credential)) return AuthClient::Answer{nullptr, std::move(mismatch)};
    auto token = auth->freshToken(self, false);
    if (token.error) return token;
    Value body;
    std::string path;
    if (credential->kind == AuthCredential::Kind::Password) {
      path = accounts("update");
      body = {{"email", credential->email}, {"password", credential->password}, {"returnSecureToken", true}};
    } else {
      path = auth->credentialPath(*credential, body);
    }
    body["idToken"] = token.body;
    return auth->completeSignIn(auth->request(path, body));
  }, [auth, self, credential, completion](AuthClient::Answer a) {
    auth->finishSignIn(std::move(a), credential, true, self->uid(), completion);
  });
}

void FirebaseUser::reauthenticate(std::shared_ptr<AuthCredential> credential, UserCallback completion) {
  auto auth = auth_.lock();
  if (!auth) {
    dispatch::mainAsync([completion] { completion(nullptr, noClient()); });
    return;
  }
  auto self = shared_from_this();
  auth->background([auth, credential] {
    if (auto mismatch = nonceMismatch(*credential)) return AuthClient::Answer{nullptr, std::move(mismatch)};
    Value body;
    const std::string path = auth->credentialPath(*credential, body);
    return auth->completeSignIn(auth->request(path, body));
  }, [auth, self, credential, completion](AuthClient::Answer a) {
    auth->finishSignIn(std::move(a), credential, true, self->uid(), completion);
  });
}

// ---- Second-factor sign-in ----

void MultiFactorResolver::verifyHint(std::size_t index, TextCallback completion) {
  auto auth = auth_.lock();
  if (!auth || index >= hints_.size()) {
    dispatch::mainAsync([completion] { completion(std::nullopt, AuthError::make(17082)); });
    return;
  }
  const std::string pending = pending_, enrollment = hints_[index].uid;
  auth->background([auth, pending, enrollment] {
    return auth->request(mfa("mfaSignIn:start"),
                         {{"mfaPendingCredential", pending}, {"mfaEnrollmentId", enrollment}, {"phoneSignInInfo", Value::object()}});
  }, [completion](AuthClient::Answer a) {
    if (a.error) return completion(std::nullopt, std::move(a.error));
    completion(stringOr(a.body.value("phoneResponseInfo", Value::object()), "sessionInfo"), std::nullopt);
  });
}

void MultiFactorResolver::resolveSignIn(const std::string& verificationId, const std::string& code,
                                        UserCallback completion) {
  auto auth = auth_.lock();
  if (!auth) {
    dispatch::mainAsync([completion] { completion(nullptr, noClient()); });
    return;
  }
  const std::string pending = pending_;
  auth->background([auth, pending, verificationId, code] {
    return auth->completeSignIn(auth->request(
        mfa("mfaSignIn:finalize"),
        {{"mfaPendingCredential", pending}, {"phoneVerificationInfo", {{"sessionInfo", verificationId}, {"code", code}}}}));
  }, [auth, completion](AuthClient::Answer a) { auth->finishSignIn(std::move(a), nullptr, false, {}, completion); });
}

}  // namespace lumora::firebase
