#include "platform/firebase/IdentityService.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "platform/firebase/IdentityServiceRequest.h"
#include "platform/foundation/AppContainer.h"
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
using namespace identity;

JsonHttpResponse errorResponse(const std::string& message, unsigned status = 400) {
  Value body = {{"error",
                 {{"code", status},
                  {"message", message},
                  {"errors", Value::array({{{"message", message}, {"reason", "invalid"}, {"domain", "global"}}})}}}};
  return {status, body, toJson(body).value_or("")};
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

}  // namespace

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
