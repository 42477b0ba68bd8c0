// The identity service embedded in the app: it answers the accounts and token
// requests of Firebase Authentication's JSON protocol (the same paths and bodies the
// HTTP transport sends to the emulator or the real service) from a SQLite database in
// the app container.
//
// Passwords are kept as scrypt hashes with a salt of their own, refresh tokens as
// SHA-256 hashes; ID tokens are RS256 JWTs signed with a key made once per container
// and valid for one hour. The provider identity tokens of the device's sign-in sheet are
// signed with a second key, with the provider's issuer and an audience of their own, so
// that neither kind of token ever passes as the other. The database and the keys are
// written with mode 0600. Phone codes go to the device's text messages and e-mails to
// its outbox (AuthInbox). Custom tokens are RS256 JWTs signed with a third key, the
// project's service key, which only the app's own code reaches (createCustomToken,
// the functions' admin call).
//
// Guessing is metered: wrong passwords per client, per account and per client and
// account (a growing delay), wrong codes per session and per client, codes sent per
// number and per client. With the project's e-mail enumeration protection on (new
// projects), a wrong address and a wrong password get one answer and the same hashing
// cost, and a reset request for an unknown address is answered as any other.
//
// Thread-safe: one lock around each request's transaction. Password hashes are made
// outside the lock: a request that needs one is undone, the hash is made, and the
// request runs again from the start (so it sees the state as it is then).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/firebase/Jwt.h"
#include "platform/foundation/Expected.h"
#include "platform/net/JsonHttp.h"

struct sqlite3;

namespace lumora::firebase {

// The cost of a password hash. Each hash is kept with the parameters it was made with
// ("n:r:p:length"), so that raising them later locks nobody out: a sign-in with older
// ones re-hashes the password with the current ones.
struct ScryptParameters {
  std::uint64_t n = 65536;  // 64 MiB with r = 8
  std::uint32_t r = 8;
  std::uint32_t p = 1;
  std::size_t length = 32;

  // Hashes kept before their parameters were: N = 16384.
  static ScryptParameters legacy() { return {16384, 8, 1, 32}; }
  std::string text() const;
  // Nothing for a text that is not four numbers within sane bounds.
  static std::optional<ScryptParameters> fromText(const std::string& text);
  bool operator==(const ScryptParameters&) const = default;
};

// scrypt of `password` with `salt` (OpenSSL's KDF); nothing when it fails.
std::optional<std::string> scryptHash(std::string_view password, std::string_view salt,
                                      const ScryptParameters& parameters = {});

class IdentityService {
 public:
  // The database and key file in `folder` (made as needed). `projectId` names the
  // issuer and audience of the tokens.
  static Expected<std::shared_ptr<IdentityService>> open(const std::string& folder, const std::string& projectId);
  // The service of the current app container ("Library/Application Support/Firebase/Identity"),
  // opened once per folder.
  static Expected<std::shared_ptr<IdentityService>> forCurrentContainer(const std::string& projectId);
  ~IdentityService();

  // Answers one request: `path` as in the service's URL after the scheme, e.g.
  // "identitytoolkit.googleapis.com/v1/accounts:signUp" or
  // "securetoken.googleapis.com/v1/token". Errors come as the service sends them:
  // status 400 with {"error": {"code": 400, "message": "EMAIL_EXISTS"}}. `client` names
  // the caller for the limits on guessing (an authentication client's own id; empty:
  // the app itself).
  net::JsonHttpResponse handle(const std::string& path, const Value& body, const std::string& client = {});

  // A custom token for `uid` with the custom `claims` (an object or null), signed with
  // the project's service key and good for `lifetime` seconds (1 to 3600): what the
  // app's own backend code hands to a person to sign in with. Refused (code 1) for an
  // empty or over-long uid, claims that are not an object or carry a reserved name, or
  // a lifetime out of range.
  Expected<std::string> createCustomToken(const std::string& uid, const Value& claims = nullptr,
                                          std::int64_t lifetime = 3600);
  // The service account that issues custom tokens ("firebase-adminsdk@<project>.iam.gserviceaccount.com").
  std::string serviceAccount() const;

  // The project's e-mail enumeration protection: on for a project whose identity
  // database this service made, off for one that was there before it was a setting.
  // Kept in the database.
  bool emailEnumerationProtection();
  void setEmailEnumerationProtection(bool on);

  // A provider's identity token for a person who approved a sign-in on the device,
  // signed with the service's provider key (so that it accepts it back, and only as a
  // provider's token). The person's id at the provider is drawn once per provider and
  // address and kept. `nonce` (Apple: the request's hashed nonce) goes into the token
  // when not empty.
  std::string issueProviderToken(const std::string& providerId, const std::string& email, const std::string& name,
                                 const std::string& nonce = {}, bool emailVerified = true);
  // The issuer and audience a provider's token carries ("https://accounts.google.com",
  // "<project>.lumora.google.com"); the ID tokens' own are "https://securetoken.google.com/<project>"
  // and the project id.
  static std::string providerIssuer(const std::string& providerId);
  std::string providerAudience(const std::string& providerId) const;
  std::string idTokenIssuer() const;

  // The clock in seconds since 1970 (tests move it).
  void setClock(std::function<std::int64_t()> clock);
  const ScryptParameters& scryptParameters() const { return scrypt_; }
  void setScryptParameters(const ScryptParameters& parameters) { scrypt_ = parameters; }
  const std::string& projectId() const { return projectId_; }

 private:
  IdentityService(sqlite3* db, jwt::RsaKey key, jwt::RsaKey providerKey, jwt::RsaKey serviceKey, std::string projectId);
  struct Request;
  struct Scratch;
  struct NeedHash;
  net::JsonHttpResponse dispatch(const std::string& path, const Value& body, const std::string& client,
                                 Scratch& scratch, std::optional<NeedHash>& needHash);

  std::mutex mutex_;
  sqlite3* db_;
  jwt::RsaKey key_;
  std::string keyId_;
  jwt::RsaKey providerKey_;
  std::string providerKeyId_;
  jwt::RsaKey serviceKey_;
  std::string serviceKeyId_;
  std::string projectId_;
  ScryptParameters scrypt_;
  std::function<std::int64_t()> clock_;
};

}  // namespace lumora::firebase
