// The identity service embedded in the app: it answers the accounts and token
// requests of Firebase Authentication's JSON protocol (the same paths and bodies the
// HTTP transport sends to the emulator or the real service) from a SQLite database in
// the app container.
//
// Passwords are kept as scrypt hashes with a salt of their own, refresh tokens as
// SHA-256 hashes; ID tokens are RS256 JWTs signed with a key made once per container
// and valid for one hour. The database and the key are written with mode 0600.
// Phone codes go to the device's text messages and e-mails to its outbox (AuthInbox).
//
// Thread-safe: one lock around each request. Requests are quick apart from hashing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/firebase/Jwt.h"
#include "platform/foundation/Expected.h"
#include "platform/net/JsonHttp.h"

struct sqlite3;

namespace lumora::firebase {

struct ScryptParameters {
  std::uint64_t n = 16384;
  std::uint32_t r = 8;
  std::uint32_t p = 1;
  std::size_t length = 32;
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
  // signed by this service (so that it accepts it back). `nonce` (Apple: the request's
  // hashed nonce) goes into the token when not empty.
  std::string issueProviderToken(const std::string& providerId, const std::string& email, const std::string& name,
                                 const std::string& nonce = {});

  // The clock in seconds since 1970 (tests move it).
  void setClock(std::function<std::int64_t()> clock);
  const ScryptParameters& scryptParameters() const { return scrypt_; }
  void setScryptParameters(const ScryptParameters& parameters) { scrypt_ = parameters; }
  const std::string& projectId() const { return projectId_; }

 private:
  IdentityService(sqlite3* db, jwt::RsaKey key, std::string projectId);
  struct Request;
  net::JsonHttpResponse dispatch(const std::string& path, const Value& body);

  std::mutex mutex_;
  sqlite3* db_;
  jwt::RsaKey key_;
  std::string keyId_;
  std::string projectId_;
  ScryptParameters scrypt_;
  std::function<std::int64_t()> clock_;
};

}  // namespace lumora::firebase
