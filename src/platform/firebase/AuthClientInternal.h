// The inside of the authentication client, shared by its parts:
//
//   AuthClient.cpp        transports, the protocol's requests, sign-in and tokens
//   AuthClientErrors.cpp  the service's error names as the platform's codes; credentials
//   AuthClientState.cpp   the signed-in user, listeners, and the state kept in the container
//   AuthClientUser.cpp    the signed-in user's operations and the second-factor resolver
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/firebase/AuthClient.h"

namespace lumora::firebase::authclient {

inline constexpr const char* kAccounts = "identitytoolkit.googleapis.com/v1/accounts:";
inline constexpr const char* kMfa = "identitytoolkit.googleapis.com/v2/accounts/";
inline constexpr const char* kToken = "securetoken.googleapis.com/v1/token";
inline constexpr std::int64_t kRefreshMargin = 5 * 60;

inline std::string accounts(const char* action) { return std::string(kAccounts) + action; }
inline std::string mfa(const char* action) { return std::string(kMfa) + action; }

std::int64_t nowSeconds();
std::string textOf(const Value& body, const char* key);
// Reading what a backend answered never throws: a value of another type counts as absent.
std::int64_t integerOf(const Value& body, const char* key);
bool boolOf(const Value& body, const char* key);
// A token's lifetime in seconds as the service writes it ("3600"), within a year.
std::int64_t lifetimeOf(const std::string& seconds);
Value objectOf(const Value& body, const char* key);
// A time in seconds ("exp"): an integer, or a number within range.
std::optional<std::int64_t> secondsOf(const Value& body, const char* key);
std::vector<MultiFactorInfo> factorsFrom(const Value& list);
// Sign in with Apple: the identity token carries the SHA-256 of the request's raw
// nonce, and the credential the raw nonce; they must match (checked here as well, so
// that every backend refuses a mismatch).
std::optional<AuthError> nonceMismatch(const AuthCredential& c);
void addSettings(Value& body, const std::optional<ActionCodeSettings>& s);
inline std::optional<AuthError> noClient() { return AuthError::make(17999); }

}  // namespace lumora::firebase::authclient
