#include "platform/firebase/IdentityService.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "platform/firebase/AuthInbox.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"
#include "platform/services/SecureRandom.h"
#include "platform/services/Sha256.h"

namespace lumora::firebase {

std::optional<std::string> scryptHash(std::string_view password, std::string_view salt,
                                      const ScryptParameters& parameters) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "SCRYPT", nullptr);
  if (!kdf) return std::nullopt;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (!ctx) return std::nullopt;
  std::uint64_t n = parameters.n;
  std::uint32_t r = parameters.r, p = parameters.p;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(password.data()), password.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_end()};
  std::string out(parameters.length, '\0');
  const bool ok = EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return out;
}

namespace {

using net::JsonHttpResponse;

constexpr std::int64_t kTokenLifetime = 3600;
constexpr std::int64_t kCodeLifetime = 15 * 60;
constexpr std::int64_t kRecentLogin = 5 * 60;

// A service error: the name (and an optional detail) the service puts in "message".
struct ServiceError {
  std::string message;
};

JsonHttpResponse errorResponse(const std::string& message, unsigned status = 400) {
  Value body = {{"error",
                 {{"code", status},
                  {"message", message},
                  {"errors", Value::array({{{"message", message}, {"reason", "invalid"}, {"domain", "global"}}})}}}};
  return {status, body, toJson(body).value_or("")};
}

std::string randomToken(std::size_t bytes) {
  auto random = secureRandomBytes(bytes);
  if (!random) throw ServiceError{"INTERNAL_ERROR"};
  return jwt::base64UrlEncode(std::string(random->begin(), random->end()));
}

std::string randomDigits(int count) {
  std::string digits;
  while (static_cast<int>(digits.size()) < count) {
    auto random = secureRandomBytes(16);
    if (!random) throw ServiceError{"INTERNAL_ERROR"};
    for (auto b : *random) {
      if (b < 250 && static_cast<int>(digits.size()) < count) digits.push_back(static_cast<char>('0' + b % 10));
    }
  }
  return digits;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool validEmail(const std::string& email) {
  const auto at = email.find('@');
  if (at == std::string::npos || at == 0 || at + 1 >= email.size() || email.find('@', at + 1) != std::string::npos) {
    return false;
  }
  for (char c : email) {
    if (std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool validPhone(const std::string& phone) {
  if (phone.size() < 8 || phone.size() > 16 || phone[0] != '+' || phone[1] == '0') return false;
  for (std::size_t i = 1; i < phone.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(phone[i]))) return false;
  }
  return true;
}

std::string maskedPhone(const std::string& phone) {
  std::string masked = phone;
  for (std::size_t i = 1; i + 4 < masked.size(); ++i) masked[i] = '*';
  return masked;
}

std::string rfc3339(std::int64_t millis) {
  std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[40];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
  return fmt::format("{}.{:03d}Z", buffer, static_cast<int>(millis % 1000));
}

std::string textOf(const Value& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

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

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown";
    sqlite3_free(error);
    throw ServiceError{"INTERNAL_ERROR: " + message};
  }
}

constexpr const char* kSchema = R"(
PRAGMA journal_mode=WAL;
CREATE TABLE IF NOT EXISTS users(
  uid TEXT PRIMARY KEY, email TEXT UNIQUE, email_verified INTEGER NOT NULL DEFAULT 0,
  password_hash BLOB, password_salt BLOB, password_updated_ms INTEGER,
  display_name TEXT, photo_url TEXT, phone TEXT UNIQUE,
  created_ms INTEGER NOT NULL, last_login_ms INTEGER, valid_since INTEGER NOT NULL DEFAULT 0,
  claims TEXT, disabled INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS identities(
  provider_id TEXT NOT NULL, raw_id TEXT NOT NULL, uid TEXT NOT NULL,
  email TEXT, display_name TEXT, photo_url TEXT, PRIMARY KEY(provider_id, raw_id));
CREATE TABLE IF NOT EXISTS refresh_tokens(
  hash TEXT PRIMARY KEY, uid TEXT NOT NULL, provider TEXT, second_factor TEXT,
  auth_time INTEGER NOT NULL, created INTEGER NOT NULL, extra_claims TEXT);
CREATE TABLE IF NOT EXISTS factors(
  id TEXT PRIMARY KEY, uid TEXT NOT NULL, phone TEXT NOT NULL, display_name TEXT, enrolled_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS codes(
  handle TEXT PRIMARY KEY, kind TEXT NOT NULL, uid TEXT, target TEXT, code TEXT, extra TEXT,
  expires INTEGER NOT NULL);
)";

struct UserRow {
  std::string uid, email, passwordHash, passwordSalt, displayName, photoUrl, phone, claims;
  bool emailVerified = false, disabled = false, hasPassword = false;
  std::int64_t createdMs = 0, lastLoginMs = 0, validSince = 0, passwordUpdatedMs = 0;
};

constexpr const char* kUserColumns =
    "uid, email, email_verified, password_hash, password_salt, display_name, photo_url, phone, created_ms, "
    "last_login_ms, valid_since, claims, disabled, password_updated_ms";

UserRow readUser(const Statement& s) {
  UserRow u;
  u.uid = s.text(0);
  u.email = s.text(1);
  u.emailVerified = s.integer(2) != 0;
  u.hasPassword = !s.isNull(3);
  u.passwordHash = s.blob(3);
  u.passwordSalt = s.blob(4);
  u.displayName = s.text(5);
  u.photoUrl = s.text(6);
  u.phone = s.text(7);
  u.createdMs = s.integer(8);
  u.lastLoginMs = s.integer(9);
  u.validSince = s.integer(10);
  u.claims = s.text(11);
  u.disabled = s.integer(12) != 0;
  u.passwordUpdatedMs = s.integer(13);
  return u;
}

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

// Form fields of an IdP post body ("id_token=...&providerId=...").
std::map<std::string, std::string> parseForm(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(start, end - start);
    if (!pair.empty()) {
      auto eq = pair.find('=');
      std::string key = pair.substr(0, eq), value = eq == std::string::npos ? "" : pair.substr(eq + 1);
      for (char& c : value) if (c == '+') c = ' ';
      fields[percentDecode(key).value_or(key)] = percentDecode(value).value_or(value);
    }
    start = end + 1;
  }
  return fields;
}

}  // namespace

// One request under the service's lock.
struct IdentityService::Request {
  IdentityService& service;
  sqlite3* db;
  std::int64_t now;  // seconds

  std::int64_t nowMs() const { return now * 1000; }

  // ---- Users ----
  std::optional<UserRow> userWhere(const char* column, const std::string& value) {
    std::string sql = fmt::format("SELECT {} FROM users WHERE {} = ?1", kUserColumns, column);
    Statement s(db, sql.c_str());
    s.bind(1, value);
    if (!s.step()) return std::nullopt;
    return readUser(s);
  }
  std::optional<UserRow> userById(const std::string& uid) { return userWhere("uid", uid); }
  std::optional<UserRow> userByEmail(const std::string& email) { return userWhere("email", lower(email)); }
  std::optional<UserRow> userByPhone(const std::string& phone) { return userWhere("phone", phone); }

  std::string newUid() {
    for (;;) {
      std::string uid = randomToken(21).substr(0, 28);
      for (char& c : uid) {
        if (c == '-' || c == '_') c = 'A';
      }
      if (!userById(uid)) return uid;
    }
  }

  UserRow createUser(const std::string& email, const std::string& password, const std::string& phone,
                     const std::string& uid = {}) {
    UserRow u;
    u.uid = uid.empty() ? newUid() : uid;
    u.email = lower(email);
    u.phone = phone;
    u.createdMs = nowMs();
    u.lastLoginMs = nowMs();
    Statement s(db,
                "INSERT INTO users(uid, email, phone, created_ms, last_login_ms, valid_since) "
                "VALUES(?1, ?2, ?3, ?4, ?5, 0)");
    s.bind(1, u.uid).bindOptional(2, u.email).bindOptional(3, phone).bind(4, u.createdMs).bind(5, u.lastLoginMs);
    s.run();
    if (!password.empty()) setPassword(u.uid, password, false);
    return *userById(u.uid);
  }

  void setPassword(const std::string& uid, const std::string& password, bool revoke) {
    std::string salt = randomToken(16);
    auto hash = scryptHash(password, salt, service.scrypt_);
    if (!hash) throw ServiceError{"INTERNAL_ERROR"};
    Statement s(db, "UPDATE users SET password_hash = ?1, password_salt = ?2, password_updated_ms = ?3 WHERE uid = ?4");
    s.bindBlob(1, *hash).bindBlob(2, salt).bind(3, nowMs()).bind(4, uid);
    s.run();
    if (revoke) revokeTokens(uid);
  }

  // Tokens issued before now stop working; the caller gets fresh ones.
  void revokeTokens(const std::string& uid) {
    Statement s(db, "UPDATE users SET valid_since = ?1 WHERE uid = ?2");
    s.bind(1, now).bind(2, uid);
    s.run();
  }

  bool passwordMatches(const UserRow& u, const std::string& password) {
    if (!u.hasPassword) return false;
    auto hash = scryptHash(password, u.passwordSalt, service.scrypt_);
    return hash && hash->size() == u.passwordHash.size() &&
           CRYPTO_memcmp(hash->data(), u.passwordHash.data(), hash->size()) == 0;
  }

  void touchLogin(const std::string& uid) {
    Statement s(db, "UPDATE users SET last_login_ms = ?1 WHERE uid = ?2");
    s.bind(1, nowMs()).bind(2, uid);
    s.run();
  }

  void setColumn(const std::string& uid, const char* column, const std::string& value) {
    std::string sql = fmt::format("UPDATE users SET {} = ?1 WHERE uid = ?2", column);
    Statement s(db, sql.c_str());
    s.bindOptional(1, value).bind(2, uid);
    s.run();
  }
  void setVerified(const std::string& uid, bool verified) {
    Statement s(db, "UPDATE users SET email_verified = ?1 WHERE uid = ?2");
    s.bind(1, static_cast<std::int64_t>(verified)).bind(2, uid);
    s.run();
  }

  std::vector<Identity> identitiesOf(const std::string& uid) {
    Statement s(db, "SELECT provider_id, raw_id, email, display_name, photo_url FROM identities WHERE uid = ?1 "
                    "ORDER BY rowid");
    s.bind(1, uid);
    std::vector<Identity> list;
    while (s.step()) list.push_back({s.text(0), s.text(1), s.text(2), s.text(3), s.text(4)});
    return list;
  }

  struct Factor {
    std::string id, phone, displayName;
    std::int64_t enrolledMs = 0;
  };
  std::vector<Factor> factorsOf(const std::string& uid) {
    Statement s(db, "SELECT id, phone, display_name, enrolled_ms FROM factors WHERE uid = ?1 ORDER BY rowid");
    s.bind(1, uid);
    std::vector<Factor> list;
    while (s.step()) list.push_back({s.text(0), s.text(1), s.text(2), s.integer(3)});
    return list;
  }

  Value factorsJson(const std::string& uid, bool masked) {
    Value list = Value::array();
    for (const auto& f : factorsOf(uid)) {
      Value entry = {{"mfaEnrollmentId", f.id},
                     {"phoneInfo", masked ? maskedPhone(f.phone) : f.phone},
                     {"enrolledAt", rfc3339(f.enrolledMs)}};
      if (!f.displayName.empty()) entry["displayName"] = f.displayName;
      list.push_back(std::move(entry));
    }
    return list;
  }

  Value providerInfo(const UserRow& u) {
    Value list = Value::array();
    if (u.hasPassword && !u.email.empty()) {
      Value p = {{"providerId", "password"}, {"email", u.email}, {"federatedId", u.email}, {"rawId", u.email}};
      if (!u.displayName.empty()) p["displayName"] = u.displayName;
      if (!u.photoUrl.empty()) p["photoUrl"] = u.photoUrl;
      list.push_back(std::move(p));
    }
    if (!u.phone.empty()) list.push_back({{"providerId", "phone"}, {"phoneNumber", u.phone}, {"rawId", u.phone}});
    for (const auto& i : identitiesOf(u.uid)) {
      Value p = {{"providerId", i.providerId}, {"rawId", i.rawId}, {"federatedId", i.rawId}};
      if (!i.email.empty()) p["email"] = i.email;
      if (!i.displayName.empty()) p["displayName"] = i.displayName;
      if (!i.photoUrl.empty()) p["photoUrl"] = i.photoUrl;
      list.push_back(std::move(p));
    }
    return list;
  }

  Value userRecord(const UserRow& u) {
    Value r = {{"localId", u.uid},
               {"emailVerified", u.emailVerified},
               {"createdAt", std::to_string(u.createdMs)},
               {"lastLoginAt", std::to_string(u.lastLoginMs)},
               {"validSince", std::to_string(u.validSince)},
               {"providerUserInfo", providerInfo(u)}};
    if (!u.email.empty()) r["email"] = u.email;
    if (!u.displayName.empty()) r["displayName"] = u.displayName;
    if (!u.photoUrl.empty()) r["photoUrl"] = u.photoUrl;
    if (!u.phone.empty()) r["phoneNumber"] = u.phone;
    if (!u.claims.empty()) r["customAttributes"] = u.claims;
    if (u.disabled) r["disabled"] = true;
    if (u.hasPassword) r["passwordUpdatedAt"] = u.passwordUpdatedMs;
    auto factors = factorsJson(u.uid, false);
    if (!factors.empty()) r["mfaInfo"] = std::move(factors);
    return r;
  }

  // ---- Tokens ----
  std::string idToken(const UserRow& u, const std::string& provider, const std::string& secondFactor,
                      std::int64_t authTime, const Value& extraClaims) {
    Value identities = Value::object();
    if (!u.email.empty()) identities["email"] = Value::array({u.email});
    if (!u.phone.empty()) identities["phone"] = Value::array({u.phone});
    for (const auto& i : identitiesOf(u.uid)) identities[i.providerId].push_back(i.rawId);
    Value firebase = {{"identities", identities}, {"sign_in_provider", provider}};
    if (!secondFactor.empty()) firebase["sign_in_second_factor"] = secondFactor;
    Value claims = Value::object();
    if (auto stored = parseJson(u.claims, false); stored && stored->is_object()) claims.update(*stored);
    if (extraClaims.is_object()) claims.update(extraClaims);
    claims.update(Value{{"iss", "https://securetoken.google.com/" + service.projectId_},
                        {"aud", service.projectId_},
                        {"auth_time", authTime},
                        {"user_id", u.uid},
                        {"sub", u.uid},
                        {"iat", now},
                        {"exp", now + kTokenLifetime},
                        {"firebase", firebase}});
    if (!u.email.empty()) {
      claims["email"] = u.email;
      claims["email_verified"] = u.emailVerified;
    }
    if (!u.phone.empty()) claims["phone_number"] = u.phone;
    if (!u.displayName.empty()) claims["name"] = u.displayName;
    if (!u.photoUrl.empty()) claims["picture"] = u.photoUrl;
    return jwt::sign(claims, service.key_, service.keyId_);
  }

  // A new ID token and refresh token for a sign-in now.
  Value issueTokens(const std::string& uid, const std::string& provider, const std::string& secondFactor = {},
                    const Value& extraClaims = nullptr) {
    auto u = userById(uid);
    if (!u) throw ServiceError{"USER_NOT_FOUND"};
    if (u->disabled) throw ServiceError{"USER_DISABLED"};
    touchLogin(uid);
    std::string refresh = randomToken(32);
    Statement s(db,
                "INSERT INTO refresh_tokens(hash, uid, provider, second_factor, auth_time, created, extra_claims) "
                "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    s.bind(1, sha256Hex(refresh)).bind(2, uid).bind(3, provider).bindOptional(4, secondFactor).bind(5, now).bind(6, now);
    s.bindOptional(7, extraClaims.is_object() ? toJson(extraClaims).value_or("") : std::string());
    s.run();
    return {{"idToken", idToken(*u, provider, secondFactor, now, extraClaims)},
            {"refreshToken", refresh},
            {"expiresIn", std::to_string(kTokenLifetime)},
            {"localId", uid}};
  }

  Caller authenticate(const Value& body) {
    const std::string token = textOf(body, "idToken");
    if (token.empty()) throw ServiceError{"MISSING_ID_TOKEN"};
    auto claims = jwt::verify(token, service.key_, now);
    if (!claims) throw ServiceError{claims.error().code == 3 ? "TOKEN_EXPIRED" : "INVALID_ID_TOKEN"};
    if (stringOr(*claims, "aud") != service.projectId_) throw ServiceError{"INVALID_ID_TOKEN"};
    auto u = userById(stringOr(*claims, "sub"));
    if (!u) throw ServiceError{"USER_NOT_FOUND"};
    if (u->disabled) throw ServiceError{"USER_DISABLED"};
    if ((*claims)["iat"].get<std::int64_t>() < u->validSince) throw ServiceError{"TOKEN_EXPIRED"};
    return {*u, std::move(*claims)};
  }

  void requireRecentLogin(const Caller& caller) {
    auto authTime = caller.claims.find("auth_time");
    if (authTime == caller.claims.end() || !authTime->is_number() || now - authTime->get<std::int64_t>() > kRecentLogin) {
      throw ServiceError{"CREDENTIAL_TOO_OLD_LOGIN_AGAIN"};
    }
  }

  // ---- Codes ----
  std::string storeCode(const std::string& kind, const std::string& uid, const std::string& target,
                        const std::string& code, const Value& extra) {
    std::string handle = randomToken(kind == "phone" ? 96 : 40);
    Statement s(db, "INSERT INTO codes(handle, kind, uid, target, code, extra, expires) VALUES(?1,?2,?3,?4,?5,?6,?7)");
    s.bind(1, sha256Hex(handle)).bind(2, kind).bindOptional(3, uid).bindOptional(4, target).bindOptional(5, code);
    s.bind(6, toJson(extra).value_or("{}")).bind(7, now + kCodeLifetime);
    s.run();
    return handle;
  }
  std::optional<Code> findCode(const std::string& handle, const std::string& kind) {
    Statement s(db, "SELECT kind, uid, target, code, extra, expires FROM codes WHERE handle = ?1 AND kind = ?2");
    s.bind(1, sha256Hex(handle)).bind(2, kind);
    if (!s.step()) return std::nullopt;
    Code c{s.text(0), s.text(1), s.text(2), s.text(3), parseJson(s.text(4), false).value_or(Value::object()),
           s.integer(5)};
    return c;
  }
  void dropCode(const std::string& handle) {
    Statement s(db, "DELETE FROM codes WHERE handle = ?1");
    s.bind(1, sha256Hex(handle));
    s.run();
  }

  std::string sendPhoneCode(const std::string& phone, const Value& extra) {
    if (phone.empty()) throw ServiceError{"MISSING_PHONE_NUMBER"};
    if (!validPhone(phone)) throw ServiceError{"INVALID_PHONE_NUMBER : Invalid format."};
    std::string code = randomDigits(6);
    std::string handle = storeCode("phone", stringOr(extra, "uid"), phone, code, extra);
    AuthInbox::shared().deliver({phone, "sms", fmt::format("{} is your verification code for {}.", code,
                                                            service.projectId_), code, "", nowMs()});
    return handle;
  }

  // The phone of a session checked against the code (the session is used up on success).
  Code checkPhoneCode(const Value& info, const std::string& purpose) {
    const std::string session = textOf(info, "sessionInfo"), code = textOf(info, "code");
    if (session.empty()) throw ServiceError{"MISSING_SESSION_INFO"};
    if (code.empty()) throw ServiceError{"MISSING_CODE"};
    auto stored = findCode(session, "phone");
    if (!stored || stringOr(stored->extra, "purpose") != purpose) throw ServiceError{"INVALID_SESSION_INFO"};
    if (stored->expires < now) {
      dropCode(session);
      throw ServiceError{"SESSION_EXPIRED"};
    }
    if (CRYPTO_memcmp(stored->code.data(), code.data(), std::min(code.size(), stored->code.size())) != 0 ||
        code.size() != stored->code.size()) {
      throw ServiceError{"INVALID_CODE"};
    }
    dropCode(session);
    return *stored;
  }

  // ---- Endpoints ----

  void checkNewPassword(const std::string& password) {
    if (password.empty()) throw ServiceError{"MISSING_PASSWORD"};
    if (password.size() < 6) throw ServiceError{"WEAK_PASSWORD : Password should be at least 6 characters"};
  }
  void checkNewEmail(const std::string& email, const std::string& exceptUid = {}) {
    if (!validEmail(email)) throw ServiceError{"INVALID_EMAIL"};
    auto other = userByEmail(email);
    if (other && other->uid != exceptUid) throw ServiceError{"EMAIL_EXISTS"};
  }

  Value signUp(const Value& body) {
    const std::string email = textOf(body, "email"), password = textOf(body, "password");
    if (body.contains("idToken")) throw ServiceError{"OPERATION_NOT_ALLOWED"};
    if (email.empty() && password.empty()) {
      auto u = createUser("", "", "");
      Value answer = issueTokens(u.uid, "anonymous");
      answer["kind"] = "identitytoolkit#SignupNewUserResponse";
      return answer;
    }
    if (email.empty()) throw ServiceError{"MISSING_EMAIL"};
    if (!validEmail(email)) throw ServiceError{"INVALID_EMAIL"};
    checkNewPassword(password);
    if (userByEmail(email)) throw ServiceError{"EMAIL_EXISTS"};
    auto u = createUser(email, password, "");
    if (auto name = textOf(body, "displayName"); !name.empty()) setColumn(u.uid, "display_name", name);
    Value answer = issueTokens(u.uid, "password");
    answer["kind"] = "identitytoolkit#SignupNewUserResponse";
    answer["email"] = u.email;
    return answer;
  }

  Value mfaChallenge(const UserRow& u, const std::string& provider, Value answer) {
    Value extra = {{"provider", provider}};
    answer["mfaPendingCredential"] = storeCode("mfa-pending", u.uid, "", "", extra);
    answer["mfaInfo"] = factorsJson(u.uid, true);
    answer["localId"] = u.uid;
    return answer;
  }

  Value signInWithPassword(const Value& body) {
    const std::string email = textOf(body, "email"), password = textOf(body, "password");
    if (email.empty()) throw ServiceError{"INVALID_EMAIL"};
    if (password.empty()) throw ServiceError{"MISSING_PASSWORD"};
    auto u = userByEmail(email);
    if (!u) throw ServiceError{"EMAIL_NOT_FOUND"};
    if (!passwordMatches(*u, password)) throw ServiceError{"INVALID_PASSWORD"};
    if (u->disabled) throw ServiceError{"USER_DISABLED"};
    Value answer = {{"kind", "identitytoolkit#VerifyPasswordResponse"}, {"registered", true}, {"email", u->email}};
    if (!u->displayName.empty()) answer["displayName"] = u->displayName;
    if (!factorsOf(u->uid).empty()) return mfaChallenge(*u, "password", std::move(answer));
    answer.update(issueTokens(u->uid, "password"));
    return answer;
  }

  Value signInWithCustomToken(const Value& body) {
    auto decoded = jwt::decode(textOf(body, "token"));
    if (!decoded) throw ServiceError{"INVALID_CUSTOM_TOKEN"};
    const std::string uid = stringOr(decoded->payload, "uid");
    if (uid.empty() || uid.size() > 128) throw ServiceError{"INVALID_CUSTOM_TOKEN"};
    Value claims = decoded->payload.contains("claims") ? decoded->payload["claims"] : Value(nullptr);
    if (!claims.is_null() && !claims.is_object()) throw ServiceError{"INVALID_CUSTOM_TOKEN"};
    bool isNew = false;
    if (!userById(uid)) {
      createUser("", "", "", uid);
      isNew = true;
    }
    Value answer = issueTokens(uid, "custom", {}, claims);
    answer["kind"] = "identitytoolkit#VerifyCustomTokenResponse";
    answer["isNewUser"] = isNew;
    return answer;
  }

  Value sendVerificationCode(const Value& body) {
    return {{"sessionInfo", sendPhoneCode(textOf(body, "phoneNumber"), {{"purpose", "signin"}})}};
  }

  Value signInWithPhoneNumber(const Value& body) {
    Code code = checkPhoneCode(body, "signin");
    const std::string phone = code.target;
    if (body.contains("idToken")) {
      Caller caller = authenticate(body);
      auto other = userByPhone(phone);
      if (other && other->uid != caller.user.uid) throw ServiceError{"PHONE_NUMBER_EXISTS"};
      if (!caller.user.phone.empty() && caller.user.phone != phone) throw ServiceError{"PROVIDER_ALREADY_LINKED"};
      setColumn(caller.user.uid, "phone", phone);
      Value answer = issueTokens(caller.user.uid, "phone");
      answer["phoneNumber"] = phone;
      answer["isNewUser"] = false;
      return answer;
    }
    bool isNew = false;
    auto u = userByPhone(phone);
    if (!u) {
      u = createUser("", "", phone);
      isNew = true;
    }
    Value answer = {{"phoneNumber", phone}, {"isNewUser", isNew}};
    if (!factorsOf(u->uid).empty()) return mfaChallenge(*u, "phone", std::move(answer));
    answer.update(issueTokens(u->uid, "phone"));
    return answer;
  }

  Value signInWithIdp(const Value& body) {
    auto form = parseForm(textOf(body, "postBody"));
    const std::string providerId = form["providerId"];
    std::string token = form["id_token"];
    if (token.empty()) token = form["access_token"];
    if (providerId.empty() || token.empty()) throw ServiceError{"INVALID_IDP_RESPONSE : missing provider or token"};
    auto claims = jwt::verify(token, service.key_, now);
    if (!claims || stringOr(*claims, "provider") != providerId || stringOr(*claims, "sub").empty()) {
      throw ServiceError{"INVALID_IDP_RESPONSE : the identity token was not issued for this provider"};
    }
    if (providerId == "apple.com" || claims->contains("nonce")) {
      const std::string raw = form["nonce"];
      if (raw.empty() || sha256Hex(raw) != stringOr(*claims, "nonce")) throw ServiceError{"MISSING_OR_INVALID_NONCE"};
    }
    Identity identity{providerId, stringOr(*claims, "sub"), lower(stringOr(*claims, "email")),
                      stringOr(*claims, "name"), stringOr(*claims, "picture")};
    Value answer = {{"kind", "identitytoolkit#VerifyAssertionResponse"},
                    {"providerId", providerId},
                    {"federatedId", identity.rawId}};
    if (!identity.email.empty()) {
      answer["email"] = identity.email;
      answer["emailVerified"] = true;
    }
    if (!identity.displayName.empty()) answer["displayName"] = identity.displayName;
    if (body.value("returnIdpCredential", false)) {
      if (!form["id_token"].empty()) answer["oauthIdToken"] = form["id_token"];
      if (!form["access_token"].empty()) answer["oauthAccessToken"] = form["access_token"];
    }
    std::optional<std::string> owner;
    {
      Statement s(db, "SELECT uid FROM identities WHERE provider_id = ?1 AND raw_id = ?2");
      s.bind(1, providerId).bind(2, identity.rawId);
      if (s.step()) owner = s.text(0);
    }
    if (body.contains("idToken")) {
      Caller caller = authenticate(body);
      if (owner && *owner != caller.user.uid) {
        answer["errorMessage"] = "FEDERATED_USER_ID_ALREADY_LINKED";
        return answer;
      }
      if (!owner) {
        for (const auto& i : identitiesOf(caller.user.uid)) {
          if (i.providerId == providerId) throw ServiceError{"PROVIDER_ALREADY_LINKED"};
        }
        insertIdentity(caller.user.uid, identity);
        if (caller.user.email.empty() && !identity.email.empty() && !userByEmail(identity.email)) {
          setColumn(caller.user.uid, "email", identity.email);
          setVerified(caller.user.uid, true);
        }
      }
      answer.update(issueTokens(caller.user.uid, providerId));
      answer["isNewUser"] = false;
      return answer;
    }
    bool isNew = false;
    if (!owner) {
      std::string email = identity.email.empty() || userByEmail(identity.email) ? "" : identity.email;
      auto u = createUser(email, "", "");
      if (!email.empty()) setVerified(u.uid, true);
      if (!identity.displayName.empty()) setColumn(u.uid, "display_name", identity.displayName);
      if (!identity.photoUrl.empty()) setColumn(u.uid, "photo_url", identity.photoUrl);
      insertIdentity(u.uid, identity);
      owner = u.uid;
      isNew = true;
    }
    answer["isNewUser"] = isNew;
    auto u = userById(*owner);
    if (!factorsOf(u->uid).empty()) return mfaChallenge(*u, providerId, std::move(answer));
    answer.update(issueTokens(*owner, providerId));
    return answer;
  }

  void insertIdentity(const std::string& uid, const Identity& i) {
    Statement s(db,
                "INSERT INTO identities(provider_id, raw_id, uid, email, display_name, photo_url) "
                "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    s.bind(1, i.providerId).bind(2, i.rawId).bind(3, uid).bindOptional(4, i.email).bindOptional(5, i.displayName);
    s.bindOptional(6, i.photoUrl);
    s.run();
  }

  Value lookup(const Value& body) {
    Caller caller = authenticate(body);
    return {{"kind", "identitytoolkit#GetAccountInfoResponse"}, {"users", Value::array({userRecord(caller.user)})}};
  }

  Value applyOobCode(const std::string& oobCode) {
    auto code = findCode(oobCode, "oob");
    if (!code || stringOr(code->extra, "requestType") == "PASSWORD_RESET") throw ServiceError{"INVALID_OOB_CODE"};
    if (code->expires < now) throw ServiceError{"EXPIRED_OOB_CODE"};
    auto u = userById(code->uid);
    if (!u) throw ServiceError{"USER_NOT_FOUND"};
    if (stringOr(code->extra, "requestType") == "VERIFY_AND_CHANGE_EMAIL") {
      checkNewEmail(code->target, u->uid);
      setColumn(u->uid, "email", lower(code->target));
    } else if (u->email != code->target) {
      throw ServiceError{"INVALID_OOB_CODE"};
    }
    setVerified(u->uid, true);
    dropCode(oobCode);
    u = userById(u->uid);
    return {{"kind", "identitytoolkit#SetAccountInfoResponse"},
            {"localId", u->uid},
            {"email", u->email},
            {"emailVerified", true},
            {"providerUserInfo", providerInfo(*u)}};
  }

  Value update(const Value& body) {
    if (!body.contains("idToken") && body.contains("oobCode")) return applyOobCode(textOf(body, "oobCode"));
    Caller caller = authenticate(body);
    const std::string uid = caller.user.uid;
    bool newTokens = false;
    std::string provider = stringOr(caller.claims["firebase"], "sign_in_provider");
    if (body.contains("email")) {
      const std::string email = textOf(body, "email");
      requireRecentLogin(caller);
      checkNewEmail(email, uid);
      setColumn(uid, "email", lower(email));
      setVerified(uid, false);
      newTokens = true;
    }
    if (body.contains("password")) {
      const std::string password = textOf(body, "password");
      checkNewPassword(password);
      if (caller.user.hasPassword) requireRecentLogin(caller);
      auto current = userById(uid);
      if (current->email.empty()) throw ServiceError{"MISSING_EMAIL"};
      setPassword(uid, password, true);
      if (!caller.user.hasPassword && provider == "anonymous") provider = "password";
      newTokens = true;
    }
    if (body.contains("displayName")) setColumn(uid, "display_name", textOf(body, "displayName"));
    if (body.contains("photoUrl")) setColumn(uid, "photo_url", textOf(body, "photoUrl"));
    if (auto del = body.find("deleteAttribute"); del != body.end() && del->is_array()) {
      for (const auto& attribute : *del) {
        if (attribute == "DISPLAY_NAME") setColumn(uid, "display_name", "");
        if (attribute == "PHOTO_URL") setColumn(uid, "photo_url", "");
      }
    }
    if (auto del = body.find("deleteProvider"); del != body.end() && del->is_array()) {
      for (const auto& entry : *del) {
        const std::string p = entry.is_string() ? entry.get<std::string>() : std::string();
        auto current = userById(uid);
        if (p == "phone") {
          if (current->phone.empty()) throw ServiceError{"NO_SUCH_PROVIDER"};
          setColumn(uid, "phone", "");
        } else if (p == "password") {
          if (!current->hasPassword) throw ServiceError{"NO_SUCH_PROVIDER"};
          Statement s(db, "UPDATE users SET password_hash = NULL, password_salt = NULL WHERE uid = ?1");
          s.bind(1, uid);
          s.run();
        } else {
          Statement s(db, "DELETE FROM identities WHERE uid = ?1 AND provider_id = ?2");
          s.bind(1, uid).bind(2, p);
          s.run();
          if (sqlite3_changes(db) == 0) throw ServiceError{"NO_SUCH_PROVIDER"};
        }
      }
    }
    auto u = userById(uid);
    Value answer = {{"kind", "identitytoolkit#SetAccountInfoResponse"},
                    {"localId", uid},
                    {"emailVerified", u->emailVerified},
                    {"providerUserInfo", providerInfo(*u)}};
    if (!u->email.empty()) answer["email"] = u->email;
    if (!u->displayName.empty()) answer["displayName"] = u->displayName;
    if (!u->photoUrl.empty()) answer["photoUrl"] = u->photoUrl;
    if (newTokens || body.value("returnSecureToken", false)) answer.update(issueTokens(uid, provider));
    return answer;
  }

  Value deleteAccount(const Value& body) {
    Caller caller = authenticate(body);
    requireRecentLogin(caller);
    for (const char* sql : {"DELETE FROM identities WHERE uid = ?1", "DELETE FROM refresh_tokens WHERE uid = ?1",
                            "DELETE FROM factors WHERE uid = ?1", "DELETE FROM codes WHERE uid = ?1",
                            "DELETE FROM users WHERE uid = ?1"}) {
      Statement s(db, sql);
      s.bind(1, caller.user.uid);
      s.run();
    }
    return {{"kind", "identitytoolkit#DeleteAccountResponse"}};
  }

  Value sendOobCode(const Value& body) {
    const std::string type = textOf(body, "requestType");
    std::string uid, to, account;
    if (type == "VERIFY_EMAIL") {
      Caller caller = authenticate(body);
      if (caller.user.email.empty()) throw ServiceError{"MISSING_EMAIL"};
      uid = caller.user.uid;
      to = caller.user.email;
    } else if (type == "PASSWORD_RESET") {
      to = lower(textOf(body, "email"));
      if (!validEmail(to)) throw ServiceError{"INVALID_EMAIL"};
      auto u = userByEmail(to);
      if (!u) throw ServiceError{"EMAIL_NOT_FOUND"};
      uid = u->uid;
    } else if (type == "VERIFY_AND_CHANGE_EMAIL") {
      Caller caller = authenticate(body);
      to = lower(textOf(body, "newEmail"));
      checkNewEmail(to, caller.user.uid);
      uid = caller.user.uid;
      account = caller.user.email;
    } else {
      throw ServiceError{"INVALID_REQ_TYPE : Unsupported request type."};
    }
    const std::string code = storeCode("oob", uid, to, "", {{"requestType", type}});
    static const std::map<std::string, std::pair<const char*, const char*>> kModes = {
        {"VERIFY_EMAIL", {"verifyEmail", "Verify your email for {}"}},
        {"PASSWORD_RESET", {"resetPassword", "Reset your password for {}"}},
        {"VERIFY_AND_CHANGE_EMAIL", {"verifyAndChangeEmail", "Verify your new email for {}"}}};
    const auto& [mode, subject] = kModes.at(type);
    std::string link = fmt::format("https://{}.firebaseapp.com/__/auth/action?mode={}&oobCode={}", service.projectId_,
                                   mode, percentEncode(code, URLCharacterSet::Unreserved));
    if (auto url = textOf(body, "continueUrl"); !url.empty()) link += "&continueUrl=" + percentEncode(url, URLCharacterSet::Unreserved);
    AuthInbox::shared().deliver({to, type, fmt::format(fmt::runtime(subject), service.projectId_), code, link, nowMs()});
    return {{"kind", "identitytoolkit#GetOobConfirmationCodeResponse"}, {"email", account.empty() ? to : account}};
  }

  Value resetPassword(const Value& body) {
    const std::string oobCode = textOf(body, "oobCode");
    auto code = findCode(oobCode, "oob");
    if (!code || stringOr(code->extra, "requestType") != "PASSWORD_RESET") throw ServiceError{"INVALID_OOB_CODE"};
    if (code->expires < now) throw ServiceError{"EXPIRED_OOB_CODE"};
    if (body.contains("newPassword")) {
      checkNewPassword(textOf(body, "newPassword"));
      if (!userById(code->uid)) throw ServiceError{"USER_NOT_FOUND"};
      setPassword(code->uid, textOf(body, "newPassword"), true);
      dropCode(oobCode);
    }
    return {{"kind", "identitytoolkit#ResetPasswordResponse"}, {"email", code->target}, {"requestType", "PASSWORD_RESET"}};
  }

  Value refresh(const Value& body) {
    if (textOf(body, "grant_type") != "refresh_token") throw ServiceError{"INVALID_GRANT_TYPE"};
    const std::string token = textOf(body, "refresh_token");
    if (token.empty()) throw ServiceError{"MISSING_REFRESH_TOKEN"};
    Statement s(db, "SELECT uid, provider, second_factor, auth_time, created, extra_claims FROM refresh_tokens "
                    "WHERE hash = ?1");
    s.bind(1, sha256Hex(token));
    if (!s.step()) throw ServiceError{"INVALID_REFRESH_TOKEN"};
    auto u = userById(s.text(0));
    if (!u) throw ServiceError{"USER_NOT_FOUND"};
    if (u->disabled) throw ServiceError{"USER_DISABLED"};
    if (s.integer(4) < u->validSince) throw ServiceError{"TOKEN_EXPIRED"};
    Value extra = parseJson(s.text(5), false).value_or(Value(nullptr));
    std::string id = idToken(*u, s.text(1), s.text(2), s.integer(3), extra);
    return {{"access_token", id},      {"expires_in", std::to_string(kTokenLifetime)},
            {"token_type", "Bearer"},  {"refresh_token", token},
            {"id_token", id},          {"user_id", u->uid},
            {"project_id", service.projectId_}};
  }

  Value mfaEnrollmentStart(const Value& body) {
    Caller caller = authenticate(body);
    if (!caller.user.emailVerified) {
      throw ServiceError{"UNVERIFIED_EMAIL : Need to verify email first before enrolling second factors."};
    }
    const std::string phone = stringOr(body.value("phoneEnrollmentInfo", Value::object()), "phoneNumber");
    return {{"phoneSessionInfo",
             {{"sessionInfo", sendPhoneCode(phone, {{"purpose", "enroll"}, {"uid", caller.user.uid}})}}}};
  }

  Value mfaEnrollmentFinalize(const Value& body) {
    Caller caller = authenticate(body);
    Code code = checkPhoneCode(body.value("phoneVerificationInfo", Value::object()), "enroll");
    if (stringOr(code.extra, "uid") != caller.user.uid) throw ServiceError{"INVALID_SESSION_INFO"};
    for (const auto& f : factorsOf(caller.user.uid)) {
      if (f.phone == code.target) throw ServiceError{"SECOND_FACTOR_EXISTS"};
    }
    Statement s(db, "INSERT INTO factors(id, uid, phone, display_name, enrolled_ms) VALUES(?1, ?2, ?3, ?4, ?5)");
    s.bind(1, newUid()).bind(2, caller.user.uid).bind(3, code.target).bindOptional(4, textOf(body, "displayName"));
    s.bind(5, nowMs());
    s.run();
    Value tokens = issueTokens(caller.user.uid, stringOr(caller.claims["firebase"], "sign_in_provider"), "phone");
    return {{"idToken", tokens["idToken"]}, {"refreshToken", tokens["refreshToken"]}};
  }

  Value mfaEnrollmentWithdraw(const Value& body) {
    Caller caller = authenticate(body);
    Statement s(db, "DELETE FROM factors WHERE uid = ?1 AND id = ?2");
    s.bind(1, caller.user.uid).bind(2, textOf(body, "mfaEnrollmentId"));
    s.run();
    if (sqlite3_changes(db) == 0) throw ServiceError{"MFA_ENROLLMENT_NOT_FOUND"};
    Value tokens = issueTokens(caller.user.uid, stringOr(caller.claims["firebase"], "sign_in_provider"));
    return {{"idToken", tokens["idToken"]}, {"refreshToken", tokens["refreshToken"]}};
  }

  Code pending(const Value& body) {
    auto code = findCode(textOf(body, "mfaPendingCredential"), "mfa-pending");
    if (!code || code->expires < now) throw ServiceError{"INVALID_PENDING_TOKEN"};
    return *code;
  }

  Value mfaSignInStart(const Value& body) {
    Code p = pending(body);
    const std::string id = textOf(body, "mfaEnrollmentId");
    for (const auto& f : factorsOf(p.uid)) {
      if (f.id == id) {
        return {{"phoneResponseInfo",
                 {{"sessionInfo", sendPhoneCode(f.phone, {{"purpose", "mfa"}, {"uid", p.uid}, {"factor", f.id}})}}}};
      }
    }
    throw ServiceError{"MFA_ENROLLMENT_NOT_FOUND"};
  }

  Value mfaSignInFinalize(const Value& body) {
    Code p = pending(body);
    Code code = checkPhoneCode(body.value("phoneVerificationInfo", Value::object()), "mfa");
    if (stringOr(code.extra, "uid") != p.uid) throw ServiceError{"INVALID_SESSION_INFO"};
    dropCode(textOf(body, "mfaPendingCredential"));
    Value tokens = issueTokens(p.uid, stringOr(p.extra, "provider"), "phone");
    return {{"idToken", tokens["idToken"]}, {"refreshToken", tokens["refreshToken"]}};
  }
};

IdentityService::IdentityService(sqlite3* db, jwt::RsaKey key, std::string projectId)
    : db_(db), key_(std::move(key)), projectId_(std::move(projectId)) {
  keyId_ = sha256Hex(key_.privatePem()).substr(0, 16);
  clock_ = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
}

IdentityService::~IdentityService() { sqlite3_close(db_); }

Expected<std::shared_ptr<IdentityService>> IdentityService::open(const std::string& folder,
                                                                 const std::string& projectId) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return Failure{error.value(), "cannot make " + folder + ": " + error.message()};
  ::chmod(folder.c_str(), 0700);
  auto key = jwt::RsaKey::loadOrCreate(folder + "/signing-key.pem");
  if (!key) return key.error();
  const std::string path = folder + "/identity.sqlite";
  // The database and its journal files are made readable by the user only.
  const mode_t previous = ::umask(0077);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                 nullptr);
  if (rc == SQLITE_OK) {
    try {
      exec(db, kSchema);
    } catch (const ServiceError& e) {
      ::umask(previous);
      sqlite3_close(db);
      return Failure{5, "cannot set up the identity database: " + e.message};
    }
  }
  ::umask(previous);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return Failure{5, "cannot open " + path + ": " + message};
  }
  ::chmod(path.c_str(), 0600);
  sqlite3_busy_timeout(db, 5000);
  return std::shared_ptr<IdentityService>(new IdentityService(db, std::move(*key), projectId));
}

Expected<std::shared_ptr<IdentityService>> IdentityService::forCurrentContainer(const std::string& projectId) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<IdentityService>> opened;
  auto container = AppContainer::current();
  if (!container) return Failure{2, "there is no app container"};
  const std::string folder = container->library() + "/Application Support/Firebase/Identity";
  std::lock_guard lock(mutex);
  if (auto existing = opened[folder].lock()) return existing;
  auto service = open(folder, projectId);
  if (service) opened[folder] = *service;
  return service;
}

void IdentityService::setClock(std::function<std::int64_t()> clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

std::string IdentityService::issueProviderToken(const std::string& providerId, const std::string& email,
                                                const std::string& name, const std::string& nonce) {
  std::lock_guard lock(mutex_);
  const std::int64_t now = clock_();
  // The same person gets the same id at a provider: derived from the address.
  Value claims = {{"iss", "https://" + providerId},
                  {"aud", projectId_},
                  {"provider", providerId},
                  {"sub", sha256Hex(providerId + "\n" + lower(email)).substr(0, 21)},
                  {"email", lower(email)},
                  {"email_verified", true},
                  {"iat", now},
                  {"exp", now + kTokenLifetime}};
  if (!name.empty()) claims["name"] = name;
  if (!nonce.empty()) claims["nonce"] = nonce;
  return jwt::sign(claims, key_, keyId_);
}

JsonHttpResponse IdentityService::handle(const std::string& path, const Value& body) {
  std::lock_guard lock(mutex_);
  return dispatch(path, body.is_object() ? body : Value::object());
}

JsonHttpResponse IdentityService::dispatch(const std::string& path, const Value& body) {
  using Handler = Value (Request::*)(const Value&);
  static const std::map<std::string, Handler> kHandlers = {
      {"identitytoolkit.googleapis.com/v1/accounts:signUp", &Request::signUp},
      {"identitytoolkit.googleapis.com/v1/accounts:signInWithPassword", &Request::signInWithPassword},
      {"identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken", &Request::signInWithCustomToken},
      {"identitytoolkit.googleapis.com/v1/accounts:sendVerificationCode", &Request::sendVerificationCode},
      {"identitytoolkit.googleapis.com/v1/accounts:signInWithPhoneNumber", &Request::signInWithPhoneNumber},
      {"identitytoolkit.googleapis.com/v1/accounts:signInWithIdp", &Request::signInWithIdp},
      {"identitytoolkit.googleapis.com/v1/accounts:lookup", &Request::lookup},
      {"identitytoolkit.googleapis.com/v1/accounts:update", &Request::update},
      {"identitytoolkit.googleapis.com/v1/accounts:delete", &Request::deleteAccount},
      {"identitytoolkit.googleapis.com/v1/accounts:sendOobCode", &Request::sendOobCode},
      {"identitytoolkit.googleapis.com/v1/accounts:resetPassword", &Request::resetPassword},
      {"securetoken.googleapis.com/v1/token", &Request::refresh},
      {"identitytoolkit.googleapis.com/v2/accounts/mfaEnrollment:start", &Request::mfaEnrollmentStart},
      {"identitytoolkit.googleapis.com/v2/accounts/mfaEnrollment:finalize", &Request::mfaEnrollmentFinalize},
      {"identitytoolkit.googleapis.com/v2/accounts/mfaEnrollment:withdraw", &Request::mfaEnrollmentWithdraw},
      {"identitytoolkit.googleapis.com/v2/accounts/mfaSignIn:start", &Request::mfaSignInStart},
      {"identitytoolkit.googleapis.com/v2/accounts/mfaSignIn:finalize", &Request::mfaSignInFinalize},
  };
  auto handler = kHandlers.find(path);
  if (handler == kHandlers.end()) return errorResponse("NOT_FOUND", 404);
  Request request{*this, db_, clock_()};
  try {
    exec(db_, "BEGIN IMMEDIATE");
    Value answer = (request.*(handler->second))(body);
    exec(db_, "COMMIT");
    return {200, answer, toJson(answer).value_or("")};
  } catch (const ServiceError& e) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    if (e.message.rfind("INTERNAL_ERROR", 0) == 0) return errorResponse(e.message, 500);
    return errorResponse(e.message == "CONSTRAINT" ? "INTERNAL_ERROR" : e.message);
  } catch (const std::exception& e) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    logf("Identity service: {} failed: {}", path, e.what());
    return errorResponse("INTERNAL_ERROR", 500);
  }
}

}  // namespace lumora::firebase
