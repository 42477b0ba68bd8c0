// The service's accounts, identities, second factors and codes in SQLite.
#include <openssl/crypto.h>

#include <ctime>

#include "platform/firebase/AuthInbox.h"
#include "platform/firebase/IdentityServiceRequest.h"
#include "platform/foundation/SecureRandom.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Sha256.h"

namespace lumora::firebase {
namespace identity {

// Draws random secrets, checks and formats text, and gives a Request its reads and writes on the
// shared connection db, with trouble thrown as ServiceError. Account rows are read through
// userWhere() and readUser() into UserRow copies, so a later write does not show in a copy already
// held. Passwords go through hashOf(), which inside handle() may end the run with NeedHash.
// Guessing is slowed by rows in failures: the limit is checked before a password or code is tried,
// and a miss is counted after. Sign-in methods noted by markUnproven() are taken away again by
// addressProven().
std::string randomToken(std::size_t bytes) {
  auto random = secureRandomBytes(bytes);
  if (!random) throw ServiceError{"INTERNAL_ERROR"};
  return jwt::base64UrlEncode(std::string(random->begin(), random->end()));
}

// Throws away bytes from 250 up, because 256 is not a multiple of 10: 0 to 249 gives each digit
// exactly 25 bytes, while 250 to 255 would make 0 to 5 slightly more likely. Bytes are drawn 16 at
// a time until count digits are there, and a count of 0 or less gives an empty string.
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
  // The cast to unsigned char comes first because std::tolower is undefined for negative values,
  // which a plain char above 127 can be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A rough shape check only: exactly one '@' with something on both sides, and no white space.
// "a@b" passes; "@b", "a@" and "a@b@c" do not.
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
  // The length counts the '+', so 7 to 15 digits are allowed, the first of them not 0. It is
  // tested first, so that phone[0] and phone[1] exist when they are read.
  if (phone.size() < 8 || phone.size() > 16 || phone[0] != '+' || phone[1] == '0') return false;
  for (std::size_t i = 1; i < phone.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(phone[i]))) return false;
  }
  return true;
}

std::string maskedPhone(const std::string& phone) {
  std::string masked = phone;
  // Keeps the '+' and the last four digits: "+15551234567" becomes "+*******4567". Written as i +
  // 4 < size, since size - 4 would wrap round for a text shorter than four.
  for (std::size_t i = 1; i + 4 < masked.size(); ++i) masked[i] = '*';
  return masked;
}

// UTC with milliseconds: 1500 gives 1970-01-01T00:00:01.500Z. strftime knows only whole seconds,
// so the rest is added by hand, padded to three digits.
std::string rfc3339(std::int64_t millis) {
  std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[40];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
  return fmt::format("{}.{:03d}Z", buffer, static_cast<int>(millis % 1000));
}

// A missing key and a value that is not a string both read as empty, so callers need a single test
// for "not given".
std::string textOf(const Value& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// ---- SQLite, with bound parameters only ----

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // Copied before sqlite3_free(), which releases the text that error points to.
    std::string message = error ? error : "unknown";
    sqlite3_free(error);
    throw ServiceError{"INTERNAL_ERROR: " + message};
  }
}

namespace {

// The order here is the order of the indexes 0 to 15 in readUser(): a column added or moved in one
// must be changed in the other as well.
constexpr const char* kUserColumns =
    "uid, email, email_verified, password_hash, password_salt, display_name, photo_url, phone, created_ms, "
    "last_login_ms, valid_since, claims, disabled, password_updated_ms, password_params, unproven";

UserRow readUser(const Statement& s) {
  UserRow u;
  u.uid = s.text(0);
  u.email = s.text(1);
  u.emailVerified = s.integer(2) != 0;
  // A NULL hash is what marks an account without a password; removeSignInMethod() sets it so.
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
  u.passwordParams = s.text(14);
  u.unproven = s.text(15);
  return u;
}

}  // namespace
}  // namespace identity

using namespace identity;

// A column name cannot be a bound parameter, so it is written into the SQL text: pass only names
// fixed in the code, never request data. The value is bound. Only the first matching row is read,
// and no match gives nullopt.
std::optional<UserRow> IdentityService::Request::userWhere(const char* column, const std::string& value) {
  std::string sql = fmt::format("SELECT {} FROM users WHERE {} = ?1", kUserColumns, column);
  Statement s(db, sql.c_str());
  s.bind(1, value);
  if (!s.step()) return std::nullopt;
  return readUser(s);
}

std::string IdentityService::Request::newUid() {
  for (;;) {
    // 21 bytes are 168 bits, which is exactly 28 base64url characters of six bits each. The two
    // signs of that alphabet are then replaced, leaving letters and digits only.
    std::string uid = randomToken(21).substr(0, 28);
    for (char& c : uid) {
      if (c == '-' || c == '_') c = 'A';
    }
    if (!userById(uid)) return uid;
  }
}

// An empty uid asks for a drawn one. The email is stored in lower case, so a lookup by email has
// to use lower() too. valid_since starts at 0, so no token counts as revoked.
UserRow IdentityService::Request::createUser(const std::string& email, const std::string& password, const std::string& phone, const std::string& uid) {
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
  // Only after the INSERT, since setPassword() updates an existing row. Nothing to revoke yet on a
  // new account.
  if (!password.empty()) setPassword(u.uid, password, false);
  // Read back rather than returning u, which lacks the password columns just written.
  return *userById(u.uid);
}

// For a change of password by choice: it moves password_updated_ms and, with revoke, ends the
// tokens issued so far. A mere rehash goes straight to storePasswordHash() and does neither.
void IdentityService::Request::setPassword(const std::string& uid, const std::string& password, bool revoke) {
  storePasswordHash(uid, password);
  Statement s(db, "UPDATE users SET password_updated_ms = ?1 WHERE uid = ?2");
  s.bind(1, nowMs()).bind(2, uid);
  s.run();
  if (revoke) revokeTokens(uid);
}

// Inside handle() the slow scrypt work is not done here. An unknown hash ends the run with
// NeedHash, which carries the inputs; once the hash is in scratch->hashes, a repeated run finds it
// under the same key. So the inputs must be the same in each run, and callers must expect this to
// throw.
std::string IdentityService::Request::hashOf(const std::string& password, const std::string& salt,
                                             const ScryptParameters& parameters) {
  if (!scratch) {
    // Outside handle() there are no runs to repeat: hashed here.
    auto hash = scryptHash(password, salt, parameters);
    if (!hash) throw ServiceError{"INTERNAL_ERROR"};
    return *hash;
  }
  auto known = scratch->hashes.find(parameters.text() + '\n' + salt + '\n' + password);
  if (known != scratch->hashes.end()) return known->second;
  throw IdentityService::NeedHash{password, salt, parameters};
}

std::pair<std::string, std::string> IdentityService::Request::newPasswordHash(const std::string& password) {
  // The same salt in every run of the request, so that the hash made between runs fits.
  std::string salt;
  if (scratch) {
    // The first use of a password creates an empty entry, filled on the next line; later runs find
    // it filled and keep it.
    auto& kept = scratch->salts[password];
    if (kept.empty()) kept = randomToken(16);
    salt = kept;
  } else {
    salt = randomToken(16);
  }
  return {salt, hashOf(password, salt, service.scrypt_)};
}

// Hash, salt and parameters are written in one UPDATE, since passwordMatches() needs all three to
// belong together. The hash comes first, so a NeedHash leaves before anything is written here.
void IdentityService::Request::storePasswordHash(const std::string& uid, const std::string& password) {
  const auto [salt, hash] = newPasswordHash(password);
  Statement s(db, "UPDATE users SET password_hash = ?1, password_salt = ?2, password_params = ?3 WHERE uid = ?4");
  s.bindBlob(1, hash).bindBlob(2, salt).bind(3, service.scrypt_.text()).bind(4, uid);
  s.run();
}

// With now at 1000 and valid_since at 0 the result is 1001, so tokens stamped 1000 fail the "older
// than valid_since" test. A second call in the same second gives 1002, which also ends those
// stamped 1001.
void IdentityService::Request::revokeTokens(const std::string& uid) {
  // Tokens are stamped in whole seconds: those of this very second end too (also those
  // made after an earlier revocation in it), and the tokens made from now on are stamped
  // with the second after (see idToken()).
  Statement s(db, "UPDATE users SET valid_since = MAX(valid_since, ?1) + 1 WHERE uid = ?2");
  s.bind(1, now).bind(2, uid);
  s.run();
}

bool IdentityService::Request::passwordMatches(const UserRow& u, const std::string& password) {
  if (!u.hasPassword) return false;
  // Rows without stored parameters are checked with the legacy ones. Parameters that cannot be
  // read count as a wrong password, not as an error.
  auto parameters = u.passwordParams.empty() ? std::optional(ScryptParameters::legacy())
                                             : ScryptParameters::fromText(u.passwordParams);
  if (!parameters) return false;
  const std::string hash = hashOf(password, u.passwordSalt, *parameters);
  // Sizes are compared first, because CRYPTO_memcmp reads the given length from both sides. Its
  // time does not depend on where the bytes differ, which a plain == would not promise.
  const bool matches =
      hash.size() == u.passwordHash.size() && CRYPTO_memcmp(hash.data(), u.passwordHash.data(), hash.size()) == 0;
  // Made with other parameters than today's: made again with today's while the password is at hand.
  if (matches && !(*parameters == service.scrypt_)) storePasswordHash(u.uid, password);
  return matches;
}

void IdentityService::Request::touchLogin(const std::string& uid) {
  Statement s(db, "UPDATE users SET last_login_ms = ?1 WHERE uid = ?2");
  s.bind(1, nowMs()).bind(2, uid);
  s.run();
}

// As in userWhere(), the column name becomes part of the SQL and must come from the code. The
// value is bound, and addressProven() passes an empty one to clear a column.
void IdentityService::Request::setColumn(const std::string& uid, const char* column, const std::string& value) {
  std::string sql = fmt::format("UPDATE users SET {} = ?1 WHERE uid = ?2", column);
  Statement s(db, sql.c_str());
  s.bindOptional(1, value).bind(2, uid);
  s.run();
}

void IdentityService::Request::setVerified(const std::string& uid, bool verified) {
  Statement s(db, "UPDATE users SET email_verified = ?1 WHERE uid = ?2");
  s.bind(1, static_cast<std::int64_t>(verified)).bind(2, uid);
  s.run();
}

// Ordered by rowid so that the list comes out in the same order each time, whatever index SQLite
// uses to find the rows.
std::vector<Identity> IdentityService::Request::identitiesOf(const std::string& uid) {
  Statement s(db, "SELECT provider_id, raw_id, email, display_name, photo_url FROM identities WHERE uid = ?1 "
                  "ORDER BY rowid");
  s.bind(1, uid);
  std::vector<Identity> list;
  while (s.step()) list.push_back({s.text(0), s.text(1), s.text(2), s.text(3), s.text(4)});
  return list;
}

std::vector<IdentityService::Request::Factor> IdentityService::Request::factorsOf(const std::string& uid) {
  Statement s(db, "SELECT id, phone, display_name, enrolled_ms FROM factors WHERE uid = ?1 ORDER BY rowid");
  s.bind(1, uid);
  std::vector<Factor> list;
  while (s.step()) list.push_back({s.text(0), s.text(1), s.text(2), s.integer(3)});
  return list;
}

// With masked set, the phone shows only its last four digits, for answers that must not give away
// the whole number. userRecord() asks for the full one.
Value IdentityService::Request::factorsJson(const std::string& uid, bool masked) {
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

Value IdentityService::Request::providerInfo(const UserRow& u) {
  Value list = Value::array();
  // A password counts as a provider only together with an email, because the email serves as its
  // federatedId and rawId.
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

// Empty fields are left out rather than sent as "", and disabled appears only when true. Mind the
// units: createdAt and lastLoginAt are milliseconds, validSince is seconds, all three sent as
// text, while passwordUpdatedAt is a number.
Value IdentityService::Request::userRecord(const UserRow& u) {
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

// Returns the only copy of the handle: the table keeps its SHA-256, so reading the database does
// not yield usable codes, and the later lookups hash the handle again. 96 random bytes make a
// handle of 128 characters, 40 make 54.
std::string IdentityService::Request::storeCode(const std::string& kind, const std::string& uid, const std::string& target, const std::string& code, const Value& extra) {
  std::string handle = randomToken(kind == "phone" ? 96 : 40);
  Statement s(db, "INSERT INTO codes(handle, kind, uid, target, code, extra, expires) VALUES(?1,?2,?3,?4,?5,?6,?7)");
  s.bind(1, sha256Hex(handle)).bind(2, kind).bindOptional(3, uid).bindOptional(4, target).bindOptional(5, code);
  s.bind(6, toJson(extra).value_or("{}")).bind(7, now + kCodeLifetime);
  s.run();
  return handle;
}

// The kind must match as well, so a handle made for one purpose finds nothing when offered for
// another. The expiry is not part of the query: an expired or spent code is still returned, with
// its expires for the caller to compare. Extra data that cannot be parsed becomes an empty object.
std::optional<Code> IdentityService::Request::findCode(const std::string& handle, const std::string& kind) {
  Statement s(db, "SELECT kind, uid, target, code, extra, expires FROM codes WHERE handle = ?1 AND kind = ?2");
  s.bind(1, sha256Hex(handle)).bind(2, kind);
  if (!s.step()) return std::nullopt;
  Code c{s.text(0), s.text(1), s.text(2), s.text(3), parseJson(s.text(4), false).value_or(Value::object()),
         s.integer(5)};
  return c;
}

void IdentityService::Request::dropCode(const std::string& handle) {
  Statement s(db, "DELETE FROM codes WHERE handle = ?1");
  s.bind(1, sha256Hex(handle));
  s.run();
}

// Unlike dropCode(), keeps the row: findCode() still finds it, but with an expiry long past, so a
// used code can be told from one that never existed.
void IdentityService::Request::spendCode(const std::string& handle) {
  Statement s(db, "UPDATE codes SET expires = 0 WHERE handle = ?1");
  s.bind(1, sha256Hex(handle));
  s.run();
}

void IdentityService::Request::updateCodeExtra(const std::string& handle, const Value& extra) {
  Statement s(db, "UPDATE codes SET extra = ?1 WHERE handle = ?2");
  s.bind(1, toJson(extra).value_or("{}")).bind(2, sha256Hex(handle));
  s.run();
}

// Counts strictly newer than now - kFailureWindow, the same edge at which countFailure() deletes,
// so kept and counted rows agree.
std::int64_t IdentityService::Request::recentFailures(const std::string& target) {
  Statement s(db, "SELECT COUNT(*) FROM failures WHERE target = ?1 AND at > ?2");
  s.bind(1, target).bind(2, now - kFailureWindow);
  return s.step() ? s.integer(0) : 0;
}

std::int64_t IdentityService::Request::lastFailure(const std::string& target) {
  // MAX() gives one row even when nothing matches, with NULL in it; checkDelay() gets here with no
  // failures only if freeTries is 0 or less.
  Statement s(db, "SELECT MAX(at) FROM failures WHERE target = ?1 AND at > ?2");
  s.bind(1, target).bind(2, now - kFailureWindow);
  return s.step() ? s.integer(0) : 0;
}

void IdentityService::Request::clearFailures(const std::string& target) {
  Statement s(db, "DELETE FROM failures WHERE target = ?1");
  s.bind(1, target);
  s.run();
}

// The wait runs from the last failure and doubles with each one past the free tries. With
// freeTries at 5, four failures cost nothing, the fifth brings kFirstDelay, the sixth twice that,
// the seventh four times, never more than kFailureWindow. From over = 7 the whole window applies
// at once, which also keeps the shift small.
void IdentityService::Request::checkDelay(const std::string& target, std::int64_t freeTries) {
  const std::int64_t over = recentFailures(target) - freeTries;
  if (over < 0) return;
  const std::int64_t wait = over >= 7 ? kFailureWindow : std::min(kFailureWindow, kFirstDelay << over);
  if (now < lastFailure(target) + wait) throw ServiceError{"TOO_MANY_ATTEMPTS_TRY_LATER"};
}

// To be called before the password is tried. Three counts apply: the client over all accounts,
// this client on this account, and the account as a whole. The last is skipped for a client in
// known_clients, so that strangers guessing at an account do not lock out its owner. An empty uid,
// with no account to name, leaves only the first.
void IdentityService::Request::checkPasswordLimits(const std::string& uid) {
  checkDelay("pw-client:" + client, kClientFreeTries);
  if (uid.empty()) return;
  checkDelay("pw-pair:" + client + "\n" + uid, kPairFreeTries);
  Statement known(db, "SELECT 1 FROM known_clients WHERE uid = ?1 AND client = ?2");
  known.bind(1, uid).bind(2, client);
  if (!known.step()) checkDelay("pw-account:" + uid, kAccountFreeTries);
}

// Must use the same target names and the same known_clients test as checkPasswordLimits(), or
// failures would be counted where nobody looks.
void IdentityService::Request::countWrongPassword(const std::string& uid) {
  countFailure("pw-client:" + client);
  if (uid.empty()) return;
  countFailure("pw-pair:" + client + "\n" + uid);
  Statement known(db, "SELECT 1 FROM known_clients WHERE uid = ?1 AND client = ?2");
  known.bind(1, uid).bind(2, client);
  if (!known.step()) countFailure("pw-account:" + uid);
}

// Clears only the pair's count. The client's and the account's stay, so signing in to one account
// does not reset the count of guesses made at others. OR IGNORE lets a client already on record
// pass.
void IdentityService::Request::rememberClient(const std::string& uid) {
  clearFailures("pw-pair:" + client + "\n" + uid);
  Statement s(db, "INSERT OR IGNORE INTO known_clients(uid, client) VALUES(?1, ?2)");
  s.bind(1, uid).bind(2, client);
  s.run();
}

void IdentityService::Request::checkClientCodes() {
  // No growing delay here: at kFailuresPerTarget the client is refused until enough of its
  // failures have left the window.
  if (recentFailures("code-client:" + client) >= kFailuresPerTarget) throw ServiceError{"TOO_MANY_ATTEMPTS_TRY_LATER"};
}

bool IdentityService::Request::protectsEmails() {
  Statement s(db, "SELECT value FROM project_config WHERE key = 'email_enumeration_protection'");
  // A project without the setting is protected; only a stored value other than "1" turns this off.
  return !s.step() || s.text(0) == "1";
}

// Notes a sign-in method on an account whose email nobody has proven yet. Without an email, or
// with a verified one, there is nothing to note. The names are kept in one column parted by
// spaces, so a name must not contain one.
void IdentityService::Request::markUnproven(const std::string& uid, const char* what) {
  auto u = userById(uid);
  if (!u || u->email.empty() || u->emailVerified) return;
  const std::string entry = std::string(what);
  // Spaces around both the list and the entry make only whole names match: "phone" is not found
  // inside a longer name.
  std::string list = " " + u->unproven + " ";
  if (list.find(" " + entry + " ") != std::string::npos) return;
  setColumn(uid, "unproven", u->unproven.empty() ? entry : u->unproven + " " + entry);
}

// Whoever proves the address may not be the one who set up the account, so each method noted
// before is removed. This does not set email_verified itself; setVerified() does.
void IdentityService::Request::addressProven(const std::string& uid) {
  auto u = userById(uid);
  if (!u) return;
  bool removed = false;
  std::size_t start = 0;
  const std::string list = u->unproven;
  while (start < list.size()) {
    // For "password phone", end is 8 and start moves to 9; then no space is found, end becomes 14,
    // and start at 15 ends the loop.
    std::size_t end = list.find(' ', start);
    if (end == std::string::npos) end = list.size();
    const std::string what = list.substr(start, end - start);
    start = end + 1;
    if (what.empty()) continue;
    removeSignInMethod(uid, what);
    removed = true;
  }
  setColumn(uid, "unproven", "");
  // Sessions opened with a removed method would otherwise go on, since their tokens do not depend
  // on it.
  if (removed) revokeTokens(uid);
}

bool IdentityService::Request::removeSignInMethod(const std::string& uid, const std::string& method) {
  if (method == "phone") {
    setColumn(uid, "phone", "");
  } else if (method == "password") {
    Statement s(db,
                "UPDATE users SET password_hash = NULL, password_salt = NULL, password_params = NULL "
                "WHERE uid = ?1");
    s.bind(1, uid);
    s.run();
  } else {
    Statement s(db, "DELETE FROM identities WHERE uid = ?1 AND provider_id = ?2");
    s.bind(1, uid).bind(2, method);
    s.run();
  }
  // Counts the rows of the last write on db, so no other write may come in between. An UPDATE
  // counts each row it matches, changed or not: for phone and password this says that the account
  // exists, for a provider that an identity was deleted.
  return sqlite3_changes(db) > 0;
}

// Writes to the old address, whose owner may not have asked for the change, with a code to take it
// back. The code's target is the old email, and newEmail goes into its extra data. Nothing is sent
// if there was no old address or it stayed the same.
void IdentityService::Request::tellOldAddress(const std::string& uid, const std::string& oldEmail,
                                              const std::string& newEmail) {
  if (oldEmail.empty() || oldEmail == newEmail) return;
  const std::string code =
      storeCode("oob", uid, oldEmail, "", {{"requestType", "RECOVER_EMAIL"}, {"newEmail", newEmail}});
  const std::string link = fmt::format("https://{}.firebaseapp.com/__/auth/action?mode=recoverEmail&oobCode={}",
                                       service.projectId_, percentEncode(code, URLCharacterSet::Unreserved));
  AuthInbox::shared().deliver({oldEmail, "RECOVER_EMAIL",
                               fmt::format("Your sign-in email for {} was changed to {}", service.projectId_, newEmail),
                               code, link, nowMs()});
}

void IdentityService::Request::countFailure(const std::string& target) {
  {
    // Clears out old failures of all targets, not just this one, so the table stays bounded by
    // what happened within one window.
    Statement s(db, "DELETE FROM failures WHERE at <= ?1");
    s.bind(1, now - kFailureWindow);
    s.run();
  }
  Statement s(db, "INSERT INTO failures(target, at) VALUES(?1, ?2)");
  s.bind(1, target).bind(2, now);
  s.run();
}

std::optional<Code> IdentityService::Request::actionCode(const std::string& handle) {
  // A made-up code counts against whoever sent it, never against the people whose
  // codes are real (those are far too long to guess).
  checkClientCodes();
  auto code = findCode(handle, "oob");
  if (!code) countFailure("code-client:" + client);
  return code;
}

// Email, name and photo are the provider's own and stay apart from those in users; providerInfo()
// shows them for this identity only.
void IdentityService::Request::insertIdentity(const std::string& uid, const Identity& i) {
  Statement s(db,
              "INSERT INTO identities(provider_id, raw_id, uid, email, display_name, photo_url) "
              "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  s.bind(1, i.providerId).bind(2, i.rawId).bind(3, uid).bindOptional(4, i.email).bindOptional(5, i.displayName);
  s.bindOptional(6, i.photoUrl);
  s.run();
}

}  // namespace lumora::firebase
