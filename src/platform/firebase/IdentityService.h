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
// its outbox (AuthInbox); wrong codes are counted per session and per phone number.
//
// Thread-safe: one lock around each request. Requests are quick apart from hashing.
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
  // status 400 with {"error": {"code": 400, "message": "EMAIL_EXISTS"}}.
  net::JsonHttpResponse handle(const std::string& path, const Value& body);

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
  IdentityService(sqlite3* db, jwt::RsaKey key, jwt::RsaKey providerKey, std::string projectId);
  struct Request;
  net::JsonHttpResponse dispatch(const std::string& path, const Value& body);

  std::mutex mutex_;
  sqlite3* db_;
  jwt::RsaKey key_;
  std::string keyId_;
  jwt::RsaKey providerKey_;
  std::string providerKeyId_;
  std::string projectId_;
  ScryptParameters scrypt_;
  std::function<std::int64_t()> clock_;
};

}  // namespace lumora::firebase
