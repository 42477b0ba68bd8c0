// ID tokens and refresh tokens: minted, checked, refreshed.
#include "platform/firebase/IdentityServiceRequest.h"
#include "platform/services/Sha256.h"

namespace lumora::firebase {

using namespace identity;

std::string IdentityService::Request::idToken(const UserRow& u, const std::string& provider, const std::string& secondFactor, std::int64_t authTime, const Value& extraClaims) {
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

Value IdentityService::Request::issueTokens(const std::string& uid, const std::string& provider, const std::string& secondFactor, const Value& extraClaims) {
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

Caller IdentityService::Request::authenticate(const Value& body) {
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

void IdentityService::Request::requireRecentLogin(const Caller& caller) {
  auto authTime = caller.claims.find("auth_time");
  if (authTime == caller.claims.end() || !authTime->is_number() || now - authTime->get<std::int64_t>() > kRecentLogin) {
    throw ServiceError{"CREDENTIAL_TOO_OLD_LOGIN_AGAIN"};
  }
}

Value IdentityService::Request::refresh(const Value& body) {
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

}  // namespace lumora::firebase
