/*
 * Opens the identity database with its three keys and runs each request against it as one SQLite
 * transaction. A request enters through handle, which locks the service and lets dispatch pick a
 * handler by path; what the handler throws decides between commit, rollback and another run. A
 * password hash is asked for by throwing NeedHash, made by handle with the lock released, and
 * found in the Scratch when the request runs again. The connection, the clock and the stored
 * settings are shared under the same mutex.
 */
#include "platform/firebase/IdentityService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "platform/firebase/IdentityServiceRequest.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Sha256.h"

namespace lumora::firebase {

// Derives parameters.length bytes. The result is raw binary and may hold zero bytes, so it must be
// handled by size and not as a C string.
std::optional<std::string> scryptHash(std::string_view password, std::string_view salt,
                                      const ScryptParameters& parameters) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "SCRYPT", nullptr);
  if (!kdf) return std::nullopt;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds a reference of its own to the algorithm, so this one can go at once, and the
  // early return below leaks nothing.
  EVP_KDF_free(kdf);
  if (!ctx) return std::nullopt;
  // OSSL_PARAM entries store pointers, not values. These copies have to outlive EVP_KDF_derive,
  // and their widths must match the uint64 and uint32 constructors below.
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

std::string ScryptParameters::text() const { return fmt::format("{}:{}:{}:{}", n, r, p, length); }

// Reads back what text() wrote. "65536:8:1:32" is cut at each colon into 65536, 8, 1 and 32; the
// fourth field runs to the end of the text, so a fifth number leaves a colon in it and fails the
// digit check.
std::optional<ScryptParameters> ScryptParameters::fromText(const std::string& text) {
  unsigned long long values[4] = {};
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t end = i < 3 ? text.find(':', start) : text.size();
    // Refuses a missing colon, an empty field and more than nine digits. With at most 999999999
    // per field, stoull cannot overflow and the casts to 32 bits below lose nothing.
    if (end == std::string::npos || end == start || end - start > 9) return std::nullopt;
    for (std::size_t k = start; k < end; ++k) {
      if (!std::isdigit(static_cast<unsigned char>(text[k]))) return std::nullopt;
    }
    values[i] = std::stoull(text.substr(start, end - start));
    start = end + 1;
  }
  ScryptParameters parameters{values[0], static_cast<std::uint32_t>(values[1]), static_cast<std::uint32_t>(values[2]),
                              static_cast<std::size_t>(values[3])};
  // A power of two has a single bit set, so n & (n - 1) is 0: 65536 & 65535 gives 0, while 65537 &
  // 65536 gives 65536 and is refused. scrypt itself requires such an N above 1.
  const bool powerOfTwo = parameters.n >= 2 && (parameters.n & (parameters.n - 1)) == 0;
  // The upper bounds limit the memory and time a stored text can demand of scryptHash, since its
  // cost grows with n, r and p.
  if (!powerOfTwo || parameters.n > (1u << 22) || parameters.r == 0 || parameters.r > 64 || parameters.p == 0 ||
      parameters.p > 16 || parameters.length < 16 || parameters.length > 128) {
    return std::nullopt;
  }
  return parameters;
}

namespace {

using net::JsonHttpResponse;
using namespace identity;

// Gives the answer both as a value and as its JSON text; the status appears in the HTTP answer and
// again as "code" in the body.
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
CREATE TABLE IF NOT EXISTS provider_people(
  provider_id TEXT NOT NULL, email TEXT NOT NULL, sub TEXT NOT NULL, PRIMARY KEY(provider_id, email));
CREATE TABLE IF NOT EXISTS failures(target TEXT NOT NULL, at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS failures_by_target ON failures(target, at);
CREATE TABLE IF NOT EXISTS project_config(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS known_clients(uid TEXT NOT NULL, client TEXT NOT NULL, PRIMARY KEY(uid, client));
)";

constexpr const char* kProtectionKey = "email_enumeration_protection";

bool hasTable(sqlite3* db, const char* name) {
  Statement s(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  s.bind(1, name);
  return s.step();
}

}  // namespace

IdentityService::IdentityService(sqlite3* db, jwt::RsaKey key, jwt::RsaKey providerKey, jwt::RsaKey serviceKey,
                                 std::string projectId)
    : db_(db),
      key_(std::move(key)),
      providerKey_(std::move(providerKey)),
      serviceKey_(std::move(serviceKey)),
      projectId_(std::move(projectId)) {
  // Each key's id is the first 16 hex digits of the SHA-256 of its PEM text. It therefore stays
  // the same as long as the key file does, and changes with the key.
  keyId_ = sha256Hex(key_.privatePem()).substr(0, 16);
  providerKeyId_ = sha256Hex(providerKey_.privatePem()).substr(0, 16);
  serviceKeyId_ = sha256Hex(serviceKey_.privatePem()).substr(0, 16);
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
  auto providerKey = jwt::RsaKey::loadOrCreate(folder + "/provider-key.pem");
  if (!providerKey) return providerKey.error();
  // The project's service key: it signs the custom tokens of the app's own backend code.
  auto serviceKey = jwt::RsaKey::loadOrCreate(folder + "/service-key.pem");
  if (!serviceKey) return serviceKey.error();
  const std::string path = folder + "/identity.sqlite";
  // The database is made readable by the user only before SQLite opens it; SQLite gives
  // its journal files the database's own mode.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Failure{errno, "cannot open " + path + ": " + std::strerror(errno)};
  ::fchmod(fd, 0600);
  ::close(fd);
  // SQLite may hand back a connection even when opening fails, which is why the error path reads
  // its message first and then closes it. Closing a null pointer does nothing.
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return Failure{5, "cannot open " + path + ": " + message};
  }
  try {
    // Has to be asked before kSchema runs, because the schema creates the users table and every
    // database would then look like an old one.
    const bool fresh = !hasTable(db, "users");
    exec(db, kSchema);
    // Added after the first release: kept when already there.
    sqlite3_exec(db, "ALTER TABLE users ADD COLUMN password_params TEXT", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "ALTER TABLE users ADD COLUMN unproven TEXT", nullptr, nullptr, nullptr);
    // A new project protects its addresses; one that was there before keeps its answers
    // until the setting is turned on.
    Statement setting(db, "INSERT OR IGNORE INTO project_config(key, value) VALUES(?1, ?2)");
    // INSERT OR IGNORE leaves an existing row alone, so `fresh` counts only the first time the
    // setting is written; later openings keep what setEmailEnumerationProtection stored.
    setting.bind(1, kProtectionKey).bind(2, fresh ? "1" : "0");
    setting.run();
  } catch (const ServiceError& e) {
    sqlite3_close(db);
    return Failure{5, "cannot set up the identity database: " + e.message};
  }
  // Another connection holding the database lock is waited for up to 5000 ms before a statement
  // fails as busy.
  sqlite3_busy_timeout(db, 5000);
  // The constructor is private, so std::make_shared cannot reach it. From here the service owns
  // the connection and closes it in its destructor.
  return std::shared_ptr<IdentityService>(
      new IdentityService(db, std::move(*key), std::move(*providerKey), std::move(*serviceKey), projectId));
}

// Keeps weak references only: the service lives as long as some caller holds it, and the next call
// after that opens the folder again.
Expected<std::shared_ptr<IdentityService>> IdentityService::forCurrentContainer(const std::string& projectId) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<IdentityService>> opened;
  auto container = AppContainer::current();
  if (!container) return Failure{2, "there is no app container"};
  const std::string folder = container->library() + "/Application Support/Firebase/Identity";
  // Held through open as well, so two threads asking at once cannot both open the same folder; the
  // second finds the first one's service.
  std::lock_guard lock(mutex);
  if (auto existing = opened[folder].lock()) return existing;
  auto service = open(folder, projectId);
  // A failed opening is not remembered, so the next call tries again.
  if (service) opened[folder] = *service;
  return service;
}

void IdentityService::setClock(std::function<std::int64_t()> clock) {
  // dispatch and createCustomToken call clock_ under this mutex, so it cannot be replaced in the
  // middle of a call.
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

// A setting with no row reads as off, whereas one that cannot be read at all counts as on, the
// answer that gives away less about which addresses exist.
bool IdentityService::emailEnumerationProtection() {
  std::lock_guard lock(mutex_);
  try {
    Statement s(db_, "SELECT value FROM project_config WHERE key = ?1");
    s.bind(1, kProtectionKey);
    return s.step() && s.text(0) == "1";
  } catch (const ServiceError&) {
    return true;
  }
}

void IdentityService::setEmailEnumerationProtection(bool on) {
  std::lock_guard lock(mutex_);
  try {
    Statement s(db_, "INSERT OR REPLACE INTO project_config(key, value) VALUES(?1, ?2)");
    s.bind(1, kProtectionKey).bind(2, on ? "1" : "0");
    s.run();
  } catch (const ServiceError& e) {
    logf("Identity service: cannot keep the e-mail enumeration protection setting: {}", e.message);
  }
}

std::string IdentityService::serviceAccount() const {
  return "firebase-adminsdk@" + projectId_ + ".iam.gserviceaccount.com";
}

// Checks its input first and then signs with the service key, without touching the database. A
// lifetime of 3600 at second 1000 gives iat 1000 and exp 4600.
Expected<std::string> IdentityService::createCustomToken(const std::string& uid, const Value& claims,
                                                         std::int64_t lifetime) {
  if (uid.empty() || uid.size() > 128) return Failure{1, "a custom token's uid must have 1 to 128 characters"};
  if (!claims.is_null() && !claims.is_object()) return Failure{1, "a custom token's claims must be an object"};
  if (claims.is_object()) {
    for (const char* reserved : kReservedClaims) {
      if (claims.contains(reserved))
        return Failure{1, std::string("a custom token may not carry the claim ") + reserved};
    }
  }
  if (lifetime < 1 || lifetime > kCustomTokenLifetime) return Failure{1, "a custom token lives 1 to 3600 seconds"};
  std::int64_t now;
  {
    // The lock covers just the clock reading; signing happens after it is released and does not
    // hold up requests.
    std::lock_guard lock(mutex_);
    now = clock_();
  }
  Value payload = {{"iss", serviceAccount()},     {"sub", serviceAccount()},
                   {"aud", kCustomTokenAudience}, {"iat", now},
                   {"exp", now + lifetime},       {"uid", uid}};
  // The caller's claims are nested under "claims" and so cannot overwrite iss, exp or uid of the
  // token itself. An empty object is left out like null.
  if (claims.is_object() && !claims.empty()) payload["claims"] = claims;
  return jwt::sign(payload, serviceKey_, serviceKeyId_);
}

JsonHttpResponse IdentityService::handle(const std::string& path, const Value& body, const std::string& client) {
  // Anything but an object is treated as an empty one, so handlers can look up members without
  // checking the type first.
  const Value& request = body.is_object() ? body : Value::object();
  // Outlives the single runs: hashes made after one run are there for the next, although the
  // database changes of that run were undone.
  Scratch scratch;
  // A request runs again after each hash it asked for; a few suffice (a sign-in that
  // raises an old hash needs two).
  for (int run = 0; run < 6; ++run) {
    std::optional<NeedHash> need;
    {
      std::lock_guard lock(mutex_);
      auto answer = dispatch(path, request, client.empty() ? std::string("app") : client, scratch, need);
      // An empty `need` means that dispatch finished the request, with success or an error;
      // otherwise its answer is a blank placeholder and is dropped.
      if (!need) return answer;
    }
    // The mutex is released at this point, so other requests go on during the slow hash and may
    // change the database before the next run.
    auto hash = scryptHash(need->password, need->salt, need->parameters);
    if (!hash) return errorResponse("INTERNAL_ERROR", 500);
    // The key joins everything the hash depends on, for instance "65536:8:1:32", the salt and the
    // password with line breaks between. A lookup has to build the same text, or the request asks
    // for the same hash until its runs are used up.
    scratch.hashes[need->parameters.text() + '\n' + need->salt + '\n' + need->password] = std::move(*hash);
  }
  logf("Identity service: {} asked for too many hashes", path);
  return errorResponse("INTERNAL_ERROR", 500);
}

// Must be called with mutex_ held, as it uses the connection and the clock. On return the
// transaction it began has been committed or rolled back; `needHash` is set only when the caller
// has to make a hash and call again.
JsonHttpResponse IdentityService::dispatch(const std::string& path, const Value& body, const std::string& client,
                                           Scratch& scratch, std::optional<NeedHash>& needHash) {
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
  // The clock is read once per run, so all expiry checks and timestamps of a run that use `now`
  // agree.
  Request request{*this, db_, clock_(), client, &scratch};
  try {
    // Takes SQLite's write lock at the start. What a handler reads then stays true until its
    // writes are committed, and it cannot fail halfway while trying to turn a read lock into a
    // write lock.
    exec(db_, "BEGIN IMMEDIATE");
    Value answer = (request.*(handler->second))(body);
    exec(db_, "COMMIT");
    return {200, answer, toJson(answer).value_or("")};
  } catch (const NeedHash& need) {
    // Undoes every write of the unfinished run, since the handler starts over from its first line.
    // sqlite3_exec is used directly so that a failing rollback does not throw out of this clause.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    needHash = need;
    return {};
  } catch (const KeptServiceError& e) {
    // A failed attempt stays counted.
    try {
      exec(db_, "COMMIT");
    } catch (const ServiceError&) {
      // Without this a failed COMMIT could leave the transaction open, and the next request's
      // BEGIN would fail.
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return errorResponse(e.message);
  } catch (const ServiceError& e) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    // rfind with position 0 matches only at the start, so a message with details after
    // INTERNAL_ERROR also becomes status 500.
    if (e.message.rfind("INTERNAL_ERROR", 0) == 0) return errorResponse(e.message, 500);
    // CONSTRAINT is an internal name and is not shown to the client.
    return errorResponse(e.message == "CONSTRAINT" ? "INTERNAL_ERROR" : e.message);
  } catch (const std::exception& e) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    logf("Identity service: {} failed: {}", path, e.what());
    return errorResponse("INTERNAL_ERROR", 500);
  }
}

}  // namespace lumora::firebase
