// The inside of the embedded identity service, shared by its parts: one request under
// the service's lock (IdentityService::Request), the SQLite statements it runs with
// bound parameters only, and the rows it reads.
//
//   IdentityService.cpp         opening the store, the request table, scrypt
//   IdentityServiceStore.cpp    accounts, identities, factors and codes in SQLite
//   IdentityServiceTokens.cpp   ID tokens, refresh tokens, provider tokens
//   IdentityServiceSignIn.cpp   the sign-in flows (password, custom token, phone, IdP, second factor)
//   IdentityServiceAccount.cpp  the signed-in user's account (lookup, update, delete, e-mails, enrolment)
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/firebase/IdentityService.h"
#include "platform/foundation/Log.h"

namespace lumora::firebase::identity {

inline constexpr std::int64_t kTokenLifetime = 3600;
inline constexpr std::int64_t kCodeLifetime = 15 * 60;
inline constexpr std::int64_t kRecentLogin = 5 * 60;

// Wrong codes: a phone session is spent after this many, and a client that gave that
// many wrong codes (SMS or e-mail action codes) within the window is answered
// TOO_MANY_ATTEMPTS_TRY_LATER until they age out. A number takes at most
// kCodesPerNumber codes, and a client sends at most kCodesPerClient, within the window.
inline constexpr std::int64_t kAttemptsPerSession = 5;
inline constexpr std::int64_t kFailuresPerTarget = 10;
inline constexpr std::int64_t kFailureWindow = 60 * 60;
inline constexpr std::int64_t kCodesPerNumber = 10;
inline constexpr std::int64_t kCodesPerClient = 20;

// Wrong passwords within the window: past the free tries, the next try waits
// kFirstDelay seconds after the last wrong one, twice as long after each further wrong
// one (at most the window). Counted per client and account, per client over all
// accounts, and per account from clients that never signed in to it (so that a
// stranger's guesses do not hold back the owner's own device).
inline constexpr std::int64_t kPairFreeTries = 5;
inline constexpr std::int64_t kClientFreeTries = 20;
inline constexpr std::int64_t kAccountFreeTries = 10;
inline constexpr std::int64_t kFirstDelay = 30;

// Custom tokens live at most this long, and their "iat" may lie this far ahead.
inline constexpr std::int64_t kCustomTokenLifetime = 3600;
inline constexpr std::int64_t kClockSkew = 300;
inline constexpr const char* kCustomTokenAudience =
    "https://identitytoolkit.googleapis.com/google.identity.identitytoolkit.v1.IdentityToolkit";
// Claims a custom token may not carry: the service's own, and those that would make an
// ID token look like a provider's identity token or speak for an address or number.
inline constexpr const char* kReservedClaims[] = {"iss",          "aud",      "sub",     "iat",
                                                  "exp",          "nbf",      "jti",     "nonce",
                                                  "azp",          "acr",      "amr",     "cnf",
                                                  "auth_time",    "firebase", "at_hash", "c_hash",
                                                  "provider",     "user_id",  "email",   "email_verified",
                                                  "phone_number", "name",     "picture", "sign_in_provider"};

// A service error: the name (and an optional detail) the service puts in "message".
// The request's changes are undone.
struct ServiceError {
  std::string message;
};

// A service error after which the request's changes are kept (a failed attempt counted).
struct KeptServiceError {
  std::string message;
};

std::string randomToken(std::size_t bytes);
std::string randomDigits(int count);
std::string lower(std::string text);
bool validEmail(const std::string& email);
bool validPhone(const std::string& phone);
std::string maskedPhone(const std::string& phone);
std::string rfc3339(std::int64_t millis);
std::string textOf(const Value& body, const char* key);
void exec(sqlite3* db, const char* sql);

// ---- SQLite, with bound parameters only ----

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      logf("Identity service: cannot prepare a statement: {}", sqlite3_errmsg(db));
      throw ServiceError{"INTERNAL_ERROR"};
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int index, const char* text) { return bind(index, std::string(text)); }
  Statement& bind(int index, std::int64_t number) {
    sqlite3_bind_int64(stmt_, index, number);
    return *this;
  }
  Statement& bindOptional(int index, const std::string& text) {
    if (text.empty()) {
      sqlite3_bind_null(stmt_, index);
      return *this;
    }
    return bind(index, text);
  }
  Statement& bindBlob(int index, const std::string& bytes) {
    sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // True while a row is there.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    if (rc == SQLITE_CONSTRAINT) throw ServiceError{"CONSTRAINT"};
    throw ServiceError{"INTERNAL_ERROR"};
  }
  void run() { step(); }
  std::string text(int column) const {
    const auto* p = sqlite3_column_text(stmt_, column);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string();
  }
  std::string blob(int column) const {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

struct UserRow {
  std::string uid, email, passwordHash, passwordSalt, passwordParams, displayName, photoUrl, phone, claims;
  std::string unproven;  // the sign-in methods added while the address was unproven ("phone password google.com")
  bool emailVerified = false, disabled = false, hasPassword = false;
  std::int64_t createdMs = 0, lastLoginMs = 0, validSince = 0, passwordUpdatedMs = 0;
};

struct Identity {
  std::string providerId, rawId, email, displayName, photoUrl;
};

struct Code {
  std::string kind, uid, target, code;
  Value extra = Value::object();
  std::int64_t expires = 0;
};

// The authenticated caller of a request that carries an ID token.
struct Caller {
  UserRow user;
  Value claims;
};

}  // namespace lumora::firebase::identity

namespace lumora::firebase {

// What a request learnt in earlier runs: password hashes made outside the lock, and
// the salts of new passwords (so that a run again hashes with the same salt).
struct IdentityService::Scratch {
  std::map<std::string, std::string> hashes;
  std::map<std::string, std::string> salts;
};

// Thrown inside a request that needs a hash it does not have yet: the request is
// undone, the hash made without the lock, and the request run again.
struct IdentityService::NeedHash {
  std::string password, salt;
  ScryptParameters parameters;
};

// One request under the service's lock.
struct IdentityService::Request {
  using UserRow = identity::UserRow;
  using Identity = identity::Identity;
  using Code = identity::Code;
  using Caller = identity::Caller;

  IdentityService& service;
  sqlite3* db;
  std::int64_t now;  // seconds
  std::string client;  // who asks, for the limits on guessing ("app" for the app itself)
  Scratch* scratch = nullptr;

  std::int64_t nowMs() const { return now * 1000; }

  // scrypt of the password, made in an earlier run of the request; else NeedHash.
  std::string hashOf(const std::string& password, const std::string& salt, const ScryptParameters& parameters);
  bool protectsEmails();

  // ---- Users ----
  std::optional<UserRow> userWhere(const char* column, const std::string& value);
  std::optional<UserRow> userById(const std::string& uid) { return userWhere("uid", uid); }
  std::optional<UserRow> userByEmail(const std::string& email) { return userWhere("email", identity::lower(email)); }
  std::optional<UserRow> userByPhone(const std::string& phone) { return userWhere("phone", phone); }
  // Sign-in methods are marked when added to an account whose address nobody proved yet.
  void markUnproven(const std::string& uid, const char* what);

  std::string newUid();

  UserRow createUser(const std::string& email, const std::string& password, const std::string& phone, const std::string& uid = {});

  void setPassword(const std::string& uid, const std::string& password, bool revoke);
  // A new salt and hash with the service's current parameters, kept with them.
  void storePasswordHash(const std::string& uid, const std::string& password);
  // The salt and hash a new password gets (the same in every run of the request).
  std::pair<std::string, std::string> newPasswordHash(const std::string& password);

  // Tokens issued before now stop working; the caller gets fresh ones.
  void revokeTokens(const std::string& uid);

  bool passwordMatches(const UserRow& u, const std::string& password);

  void touchLogin(const std::string& uid);

  void setColumn(const std::string& uid, const char* column, const std::string& value);
  void setVerified(const std::string& uid, bool verified);

  std::vector<Identity> identitiesOf(const std::string& uid);

  struct Factor {
    std::string id, phone, displayName;
    std::int64_t enrolledMs = 0;
  };
  std::vector<Factor> factorsOf(const std::string& uid);

  Value factorsJson(const std::string& uid, bool masked);

  Value providerInfo(const UserRow& u);

  Value userRecord(const UserRow& u);

  // ---- Tokens ----
  std::string idToken(const UserRow& u, const std::string& provider, const std::string& secondFactor, std::int64_t authTime, const Value& extraClaims);

  // A new ID token and refresh token for a sign-in now.
  Value issueTokens(const std::string& uid, const std::string& provider, const std::string& secondFactor = {}, const Value& extraClaims = nullptr);

  Caller authenticate(const Value& body);
  // The claims of an identity token this service issued for `providerId` (its provider
  // key, issuer, audience and provider), else INVALID_IDP_RESPONSE.
  Value providerClaims(const std::string& providerId, const std::string& token);

  void requireRecentLogin(const Caller& caller);
  // A recent sign-in, with the second factor when the account has one enrolled.
  void requireSensitiveLogin(const Caller& caller);

  // ---- Codes ----
  std::string storeCode(const std::string& kind, const std::string& uid, const std::string& target, const std::string& code, const Value& extra);
  std::optional<Code> findCode(const std::string& handle, const std::string& kind);
  void dropCode(const std::string& handle);
  // The code stays known but answers SESSION_EXPIRED from now on.
  void spendCode(const std::string& handle);
  void updateCodeExtra(const std::string& handle, const Value& extra);
  // Events counted for `target` ("sms-client:<client>", "pw-account:<uid>", ...) within the window.
  std::int64_t recentFailures(const std::string& target);
  std::int64_t lastFailure(const std::string& target);
  void countFailure(const std::string& target);
  void clearFailures(const std::string& target);
  // TOO_MANY_ATTEMPTS_TRY_LATER when the wrong tries of `target` past `freeTries` ask for a wait not over yet.
  void checkDelay(const std::string& target, std::int64_t freeTries);
  // The limits on password guesses for a sign-in to `uid` (empty: an unknown address) from this client.
  void checkPasswordLimits(const std::string& uid);
  void countWrongPassword(const std::string& uid);
  void rememberClient(const std::string& uid);
  // A wrong code from this client; TOO_MANY_ATTEMPTS_TRY_LATER once it has given too many.
  void checkClientCodes();
  // An e-mail action code; a made-up one counts against the client.
  std::optional<Code> actionCode(const std::string& handle);

  // The address of `uid` is proven (a reset or a verification): sign-in methods added
  // while it was unproven go, and with them their sessions.
  void addressProven(const std::string& uid);
  // Takes one way in away from `uid`: "phone", "password" or a provider's id. True when
  // the account had it.
  bool removeSignInMethod(const std::string& uid, const std::string& method);
  // Tells the old address that the account's address changed (with a code that puts it back).
  void tellOldAddress(const std::string& uid, const std::string& oldEmail, const std::string& newEmail);

  std::string sendPhoneCode(const std::string& phone, const Value& extra);

  // The phone of a session checked against the code (the session is used up on success).
  Code checkPhoneCode(const Value& info, const std::string& purpose);

  // ---- Endpoints ----

  void checkNewPassword(const std::string& password);
  void checkNewEmail(const std::string& email, const std::string& exceptUid = {});

  Value signUp(const Value& body);

  Value mfaChallenge(const UserRow& u, const std::string& provider, Value answer);

  Value signInWithPassword(const Value& body);

  Value signInWithCustomToken(const Value& body);

  Value sendVerificationCode(const Value& body);

  Value signInWithPhoneNumber(const Value& body);

  Value signInWithIdp(const Value& body);

  void insertIdentity(const std::string& uid, const Identity& i);

  Value lookup(const Value& body);

  Value applyOobCode(const std::string& oobCode);

  Value update(const Value& body);

  Value deleteAccount(const Value& body);

  Value sendOobCode(const Value& body);

  Value resetPassword(const Value& body);

  Value refresh(const Value& body);

  Value mfaEnrollmentStart(const Value& body);

  Value mfaEnrollmentFinalize(const Value& body);

  Value mfaEnrollmentWithdraw(const Value& body);

  Code pending(const Value& body);

  Value mfaSignInStart(const Value& body);

  Value mfaSignInFinalize(const Value& body);
};

}  // namespace lumora::firebase
