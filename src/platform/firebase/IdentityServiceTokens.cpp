// ID tokens and refresh tokens: minted, checked, refreshed.
#include <algorithm>
#include <map>

#include "platform/firebase/IdentityServiceRequest.h"
#include "platform/foundation/Sha256.h"

namespace lumora::firebase {

using namespace identity;

// Builds signed ID tokens from account rows and checks those that come back, along with the
// provider tokens used to sign in. issueTokens() starts a session: it stores the hash of a new
// refresh token and calls idToken(); refresh() later finds that row and calls idToken() again with
// the sign-in facts kept in it. The column valid_since ties them together: a token stamped before
// it is refused by authenticate() and refresh() alike. issueProviderToken() makes the tokens that
// providerClaims() accepts, so both take issuer and audience from the same two helpers.
std::string IdentityService::Request::idToken(const UserRow& u, const std::string& provider,
                                             const std::string& secondFactor, std::int64_t authTime,
                                             const Value& extraClaims) {
  Value identities = Value::object();
  if (!u.email.empty()) identities["email"] = Value::array({u.email});
  if (!u.phone.empty()) identities["phone"] = Value::array({u.phone});
  // The first push_back() turns the new null entry into an array, so two identities at one
  // provider end up in the same list.
  for (const auto& i : identitiesOf(u.uid)) identities[i.providerId].push_back(i.rawId);
  Value firebase = {{"identities", identities}, {"sign_in_provider", provider}};
  if (!secondFactor.empty()) firebase["sign_in_second_factor"] = secondFactor;
  Value claims = Value::object();
  // Order matters, as update() overwrites: first the account's stored claims, then those of this
  // sign-in, then the service's own. A custom claim named "sub" or "aud" is thus replaced by the
  // real one. Stored text that is not a JSON object is passed over.
  if (auto stored = parseJson(u.claims, false); stored && stored->is_object()) claims.update(*stored);
  if (extraClaims.is_object()) claims.update(extraClaims);
  // After a revocation in this second, tokens are stamped with the next one (revokeTokens()).
  const std::int64_t issued = std::max(now, u.validSince);
  claims.update(Value{{"iss", service.idTokenIssuer()},
                      {"aud", service.projectId_},
                      {"auth_time", authTime},
                      {"user_id", u.uid},
                      {"sub", u.uid},
                      {"iat", issued},
                      {"exp", issued + kTokenLifetime},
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

// For a fresh sign-in, after the credentials have been checked: nothing here checks them. It
// refuses a missing or disabled account before it writes anything, and sets auth_time to now. The
// refresh token itself goes only into the answer; the table holds its SHA-256.
Value IdentityService::Request::issueTokens(const std::string& uid, const std::string& provider,
                                            const std::string& secondFactor, const Value& extraClaims) {
  auto u = userById(uid);
  if (!u) throw ServiceError{"USER_NOT_FOUND"};
  if (u->disabled) throw ServiceError{"USER_DISABLED"};
  touchLogin(uid);
  std::string refresh = randomToken(32);
  Statement s(db,
              "INSERT INTO refresh_tokens(hash, uid, provider, second_factor, auth_time, created, extra_claims) "
              "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  s.bind(1, sha256Hex(refresh)).bind(2, uid).bind(3, provider).bindOptional(4, secondFactor).bind(5, now);
  // Same rule as the iat in idToken(), so that refresh() does not take the new row for a revoked
  // one.
  s.bind(6, std::max(now, u->validSince));
  // Kept with the session, because refresh() has no other source for the claims of this sign-in.
  s.bindOptional(7, extraClaims.is_object() ? toJson(extraClaims).value_or("") : std::string());
  s.run();
  return {{"idToken", idToken(*u, provider, secondFactor, now, extraClaims)},
          {"refreshToken", refresh},
          {"expiresIn", std::to_string(kTokenLifetime)},
          {"localId", uid}};
}

// Goes from the token to the account: signature and times, then issuer and audience, then the
// account as it is now. The row is read anew each time, so disabling or deleting an account takes
// effect before its tokens run out.
Caller IdentityService::Request::authenticate(const Value& body) {
  const std::string token = textOf(body, "idToken");
  if (token.empty()) throw ServiceError{"MISSING_ID_TOKEN"};
  auto claims = jwt::verify(token, service.key_, now);
  if (!claims) throw ServiceError{claims.error().code == 3 ? "TOKEN_EXPIRED" : "INVALID_ID_TOKEN"};
  // Only this service's ID tokens for this project: the key alone does not say so.
  if (stringOr(*claims, "iss") != service.idTokenIssuer() || stringOr(*claims, "aud") != service.projectId_) {
    throw ServiceError{"INVALID_ID_TOKEN"};
  }
  auto iat = claims->find("iat");
  // Checked for its type before get() below, and required, since without iat a revocation could
  // not be tested.
  if (iat == claims->end() || !iat->is_number_integer()) throw ServiceError{"INVALID_ID_TOKEN"};
  auto u = userById(stringOr(*claims, "sub"));
  if (!u) throw ServiceError{"USER_NOT_FOUND"};
  if (u->disabled) throw ServiceError{"USER_DISABLED"};
  // Strictly older: a token stamped exactly validSince was made after the revocation and passes.
  if (iat->get<std::int64_t>() < u->validSince) throw ServiceError{"TOKEN_EXPIRED"};
  return {*u, std::move(*claims)};
}

// Checked against providerKey_, not the key of the ID tokens. Issuer, audience and provider must
// all fit providerId, so a token for one provider cannot be used as another's, and sub must be
// there because it identifies the person. The test of !claims comes first, as the others read
// through it.
Value IdentityService::Request::providerClaims(const std::string& providerId, const std::string& token) {
  auto claims = jwt::verify(token, service.providerKey_, now);
  if (!claims || stringOr(*claims, "iss") != IdentityService::providerIssuer(providerId) ||
      stringOr(*claims, "aud") != service.providerAudience(providerId) ||
      stringOr(*claims, "provider") != providerId || stringOr(*claims, "sub").empty()) {
    throw ServiceError{"INVALID_IDP_RESPONSE : the identity token was not issued for this provider"};
  }
  return std::move(*claims);
}

// Goes by auth_time, not iat: refresh() hands on the auth_time of the sign-in, so a newly
// refreshed token does not pass for a new login. A token without the claim is refused.
void IdentityService::Request::requireRecentLogin(const Caller& caller) {
  auto authTime = caller.claims.find("auth_time");
  if (authTime == caller.claims.end() || !authTime->is_number() || now - authTime->get<std::int64_t>() > kRecentLogin) {
    throw ServiceError{"CREDENTIAL_TOO_OLD_LOGIN_AGAIN"};
  }
}

// Accounts without second factors need only the recent login. With at least one enrolled, the
// token must also say that a factor was used, so a session from before the enrolment has to sign
// in again.
void IdentityService::Request::requireSensitiveLogin(const Caller& caller) {
  requireRecentLogin(caller);
  if (factorsOf(caller.user.uid).empty()) return;
  auto firebase = caller.claims.find("firebase");
  const bool withFactor =
      firebase != caller.claims.end() && firebase->is_object() && !stringOr(*firebase, "sign_in_second_factor").empty();
  if (!withFactor) throw ServiceError{"CREDENTIAL_TOO_OLD_LOGIN_AGAIN"};
}

// Exchanges a refresh token for a new ID token. The account is read afresh, so changed names,
// emails and claims show up here, while provider, second factor and auth_time come from the stored
// session. The same refresh token is handed back and its row is left as it is.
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
  // Compares the time the session was created, so one revocation ends all older sessions without
  // touching their rows.
  if (s.integer(4) < u->validSince) throw ServiceError{"TOKEN_EXPIRED"};
  // Null when nothing usable was stored; idToken() merges only objects and so leaves it out.
  Value extra = parseJson(s.text(5), false).value_or(Value(nullptr));
  std::string id = idToken(*u, s.text(1), s.text(2), s.integer(3), extra);
  return {{"access_token", id},      {"expires_in", std::to_string(kTokenLifetime)},
          {"token_type", "Bearer"},  {"refresh_token", token},
          {"id_token", id},          {"user_id", u->uid},
          {"project_id", service.projectId_}};
}

std::string IdentityService::providerIssuer(const std::string& providerId) {
  static const std::map<std::string, std::string> issuers = {{"google.com", "https://accounts.google.com"},
                                                             {"apple.com", "https://appleid.apple.com"},
                                                             {"facebook.com", "https://www.facebook.com"}};
  auto it = issuers.find(providerId);
  return it != issuers.end() ? it->second : "https://" + providerId;
}

// Names both project and provider: project "demo" with "google.com" gives
// "demo.lumora.google.com". A token made for one project is thus refused in another.
std::string IdentityService::providerAudience(const std::string& providerId) const {
  return projectId_ + ".lumora." + providerId;
}

std::string IdentityService::idTokenIssuer() const { return "https://securetoken.google.com/" + projectId_; }

std::string IdentityService::issueProviderToken(const std::string& providerId, const std::string& email,
                                                const std::string& name, const std::string& nonce,
                                                bool emailVerified) {
  // Works on db_ directly rather than through a Request, so it takes the lock itself.
  std::lock_guard lock(mutex_);
  const std::int64_t now = clock_();
  const std::string address = lower(email);
  // The same person keeps the same id at a provider; the id is drawn, not made from the
  // address, so that knowing someone's address names no identity.
  std::string sub;
  try {
    {
      // Draws an id each time, but OR IGNORE keeps the one already stored for this provider and
      // address. The SELECT below then reads whichever row stands, so the first and later calls
      // take the same path.
      Statement s(db_, "INSERT OR IGNORE INTO provider_people(provider_id, email, sub) VALUES(?1, ?2, ?3)");
      s.bind(1, providerId).bind(2, address).bind(3, randomDigits(21));
      s.run();
    }
    Statement s(db_, "SELECT sub FROM provider_people WHERE provider_id = ?1 AND email = ?2");
    s.bind(1, providerId).bind(2, address);
    if (s.step()) sub = s.text(0);
  } catch (const ServiceError& e) {
    logf("Identity service: cannot keep a provider identity: {}", e.message);
  }
  // If the table could not be used, the token still gets an id, but one that lasts for this token
  // only: the next call may name the same person differently.
  if (sub.empty()) sub = randomDigits(21);
  Value claims = {{"iss", providerIssuer(providerId)},
                  {"aud", providerAudience(providerId)},
                  {"provider", providerId},
                  {"sub", sub},
                  {"email", address},
                  {"email_verified", emailVerified},
                  {"iat", now},
                  {"exp", now + kTokenLifetime}};
  if (!name.empty()) claims["name"] = name;
  if (!nonce.empty()) claims["nonce"] = nonce;
  return jwt::sign(claims, providerKey_, providerKeyId_);
}

}  // namespace lumora::firebase
