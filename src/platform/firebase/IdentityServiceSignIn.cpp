// The sign-in flows: password, custom token, phone, identity providers and the second factor.
#include <openssl/crypto.h>

#include "platform/firebase/AuthInbox.h"
#include "platform/firebase/IdentityServiceRequest.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Sha256.h"

namespace lumora::firebase {
namespace {

// Form fields of an IdP post body ("id_token=...&providerId=...").
std::map<std::string, std::string> parseForm(const std::string& text) {
  // The text is cut at each '&' and a pair at its first '=', so a value may hold further '='
  // signs. A key given twice keeps its last value.
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('&', start);
    // Without another '&' the pair runs to the end of the text, and start then lands one past it,
    // which ends the loop. "a=1&b=2" has 7 characters: the pairs start at 0 and 4, then start is
    // 8. Empty text gives one empty pair, which is skipped, and so an empty map.
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(start, end - start);
    if (!pair.empty()) {
      auto eq = pair.find('=');
      std::string key = pair.substr(0, eq), value = eq == std::string::npos ? "" : pair.substr(eq + 1);
      // Plus signs become spaces before the percent decoding, so that an encoded plus (%2B) still
      // comes out as '+'.
      for (char& c : value) if (c == '+') c = ' ';
      // Text that cannot be percent-decoded is kept as it was sent instead of failing the whole
      // form.
      fields[percentDecode(key).value_or(key)] = percentDecode(value).value_or(value);
    }
    start = end + 1;
  }
  return fields;
}

}  // namespace

using namespace identity;

// Makes a phone session and returns its handle, which goes to the client as "sessionInfo". The
// "purpose" in `extra` is what checkPhoneCode later compares, so a caller must set it; the
// second-factor flow adds "uid" and "factor".
std::string IdentityService::Request::sendPhoneCode(const std::string& phone, const Value& extra) {
  if (phone.empty()) throw ServiceError{"MISSING_PHONE_NUMBER"};
  if (!validPhone(phone)) throw ServiceError{"INVALID_PHONE_NUMBER : Invalid format."};
  // Sending is metered per number (which bounds the guesses a number's codes can take:
  // a few per session) and per client; strangers' wrong codes count only against them.
  if (recentFailures("sms-sent:" + phone) >= kCodesPerNumber ||
      recentFailures("sms-sent-client:" + client) >= kCodesPerClient) {
    throw ServiceError{"TOO_MANY_ATTEMPTS_TRY_LATER"};
  }
  // Sends use the same counters as wrong tries, under keys of their own. A refused request has
  // thrown before this and adds nothing: with ten sends to a number in the window, the next is
  // refused until older ones age out.
  countFailure("sms-sent:" + phone);
  countFailure("sms-sent-client:" + client);
  std::string code = randomDigits(6);
  // The number is stored as the code's target, and signInWithPhoneNumber takes it from there and
  // not from the request that brings the code. For a plain sign-in the uid is empty, as no account
  // is known yet.
  std::string handle = storeCode("phone", stringOr(extra, "uid"), phone, code, extra);
  AuthInbox::shared().deliver({phone, "sms", fmt::format("{} is your verification code for {}.", code,
                                                          service.projectId_), code, "", nowMs()});
  return handle;
}

// The session must exist and have been made for `purpose`, so a code sent for a plain sign-in
// cannot finish a second-factor step, nor the other way round. The client's limit is tested before
// the code, so a client held back learns nothing about its guess.
Code IdentityService::Request::checkPhoneCode(const Value& info, const std::string& purpose) {
  const std::string session = textOf(info, "sessionInfo"), code = textOf(info, "code");
  if (session.empty()) throw ServiceError{"MISSING_SESSION_INFO"};
  if (code.empty()) throw ServiceError{"MISSING_CODE"};
  auto stored = findCode(session, "phone");
  if (!stored || stringOr(stored->extra, "purpose") != purpose) throw ServiceError{"INVALID_SESSION_INFO"};
  if (stored->expires < now) {
    dropCode(session);
    throw ServiceError{"SESSION_EXPIRED"};
  }
  // Six digits are guessed in a million tries: a session takes a few, a number takes a
  // few sessions an hour, and a client that keeps guessing is held back.
  checkClientCodes();
  // CRYPTO_memcmp takes the same time wherever the digits differ, so the answer's timing does not
  // show how many were right. It compares the shorter length, to stay inside both strings; the
  // size test then refuses a correct beginning such as "123" for "123456".
  if (CRYPTO_memcmp(stored->code.data(), code.data(), std::min(code.size(), stored->code.size())) != 0 ||
      code.size() != stored->code.size()) {
    countFailure("code-client:" + client);
    // A session without "attempts" has had no wrong code yet. With kAttemptsPerSession at 5, the
    // first four wrong codes store 1 to 4, and the fifth spends the session.
    const std::int64_t attempts = stored->extra.value("attempts", std::int64_t{0}) + 1;
    if (attempts >= kAttemptsPerSession) {
      spendCode(session);
    } else {
      // The whole `extra` is written back, so the purpose, uid and factor stay with the session.
      stored->extra["attempts"] = attempts;
      updateCodeExtra(session, stored->extra);
    }
    // This must be the kept kind of error: a plain ServiceError would undo the counts just made,
    // and guessing would cost nothing.
    throw KeptServiceError{"INVALID_CODE"};
  }
  // A code works once. `stored` is a copy in memory, so it can still be returned after the row is
  // dropped.
  dropCode(session);
  return *stored;
}

void IdentityService::Request::checkNewPassword(const std::string& password) {
  if (password.empty()) throw ServiceError{"MISSING_PASSWORD"};
  if (password.size() < 6) throw ServiceError{"WEAK_PASSWORD : Password should be at least 6 characters"};
}

// `exceptUid` lets an account keep the address it already has; left empty, an address held by any
// account is refused.
void IdentityService::Request::checkNewEmail(const std::string& email, const std::string& exceptUid) {
  if (!validEmail(email)) throw ServiceError{"INVALID_EMAIL"};
  auto other = userByEmail(email);
  if (other && other->uid != exceptUid) throw ServiceError{"EMAIL_EXISTS"};
}

// Neither address nor password means an anonymous account. With just one of them the request
// fails, as MISSING_EMAIL or MISSING_PASSWORD.
Value IdentityService::Request::signUp(const Value& body) {
  const std::string email = textOf(body, "email"), password = textOf(body, "password");
  // This endpoint makes new accounts; a signed-in caller cannot use it to add a password to an
  // existing one.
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

// Answers a first factor that was right, but without tokens. The stored row remembers the account
// and the first factor's provider, which mfaSignInFinalize needs for the tokens; fields the caller
// already put in `answer` stay. The numbers in "mfaInfo" are masked, since the second factor is
// still to be proven.
Value IdentityService::Request::mfaChallenge(const UserRow& u, const std::string& provider, Value answer) {
  Value extra = {{"provider", provider}};
  answer["mfaPendingCredential"] = storeCode("mfa-pending", u.uid, "", "", extra);
  answer["mfaInfo"] = factorsJson(u.uid, true);
  answer["localId"] = u.uid;
  return answer;
}

// hashOf throws NeedHash while a hash is not made yet, and the request then runs again from the
// top. What an abandoned run changed is undone, so one wrong password is counted once.
Value IdentityService::Request::signInWithPassword(const Value& body) {
  const std::string email = textOf(body, "email"), password = textOf(body, "password");
  if (email.empty()) throw ServiceError{"INVALID_EMAIL"};
  if (password.empty()) throw ServiceError{"MISSING_PASSWORD"};
  const bool protect = protectsEmails();
  auto u = userByEmail(email);
  // The limits come before the password is looked at, so a client that has to wait cannot test
  // guesses meanwhile. An unknown address is checked with an empty uid.
  checkPasswordLimits(u ? u->uid : std::string());
  // An address without an account, or an account without a password, costs a hash as
  // a password would: the time of the answer tells nothing either.
  const std::string decoySalt = sha256Hex(service.keyId_).substr(0, 22);
  if (!u) {
    // The decoy salt is derived from the service's key id and so is the same in each run; a random
    // one would ask for a new hash every time the request is run again.
    if (protect) hashOf(password, decoySalt, service.scrypt_);
    countWrongPassword({});
    // With protectsEmails on, an unknown address and a wrong password give the same message; with
    // it off, the message tells which it was. The kept error preserves the counted try.
    throw KeptServiceError{protect ? "INVALID_LOGIN_CREDENTIALS" : "EMAIL_NOT_FOUND"};
  }
  if (u->disabled) throw ServiceError{"USER_DISABLED"};
  if (!u->hasPassword && protect) hashOf(password, decoySalt, service.scrypt_);
  if (!passwordMatches(*u, password)) {
    countWrongPassword(u->uid);
    throw KeptServiceError{protect ? "INVALID_LOGIN_CREDENTIALS" : "INVALID_PASSWORD"};
  }
  // The client is remembered once the password is right, before a second factor is asked for.
  rememberClient(u->uid);
  Value answer = {{"kind", "identitytoolkit#VerifyPasswordResponse"}, {"registered", true}, {"email", u->email}};
  if (!u->displayName.empty()) answer["displayName"] = u->displayName;
  if (!factorsOf(u->uid).empty()) return mfaChallenge(*u, "password", std::move(answer));
  answer.update(issueTokens(u->uid, "password"));
  return answer;
}

Value IdentityService::Request::signInWithCustomToken(const Value& body) {
  // Only the app's own backend code makes custom tokens (createCustomToken, signed with
  // the project's service key), for at most an hour; their custom claims cannot pass
  // for the service's own or for a provider's.
  const std::string token = textOf(body, "token");
  // The decoded payload serves the audience test alone, which gives a clearer message when some
  // other kind of token is passed. The values used further down come from the verified payload.
  auto decoded = jwt::decode(token);
  if (!decoded) throw ServiceError{"INVALID_CUSTOM_TOKEN"};
  if (stringOr(decoded->payload, "aud") != kCustomTokenAudience) {
    throw ServiceError{"INVALID_CUSTOM_TOKEN : ((Invalid aud (audience). ID tokens and provider tokens cannot be "
                       "used as custom tokens.))"};
  }
  auto verified = jwt::verify(token, service.serviceKey_, now);
  if (!verified) {
    throw ServiceError{verified.error().code == 3 ? "INVALID_CUSTOM_TOKEN : the custom token has expired"
                                                  : "INVALID_CUSTOM_TOKEN : the custom token is not signed with "
                                                    "the project's service key"};
  }
  const Value& payload = *verified;
  auto iat = payload.find("iat");
  auto exp = payload.find("exp");
  // The presence and type tests come first because the get calls after them need integers. With
  // now = 1000000, an "iat" of 1000300 passes and 1000301 does not; for an "iat" of 1000000, "exp"
  // may be 1000001 to 1003600.
  if (iat == payload.end() || !iat->is_number_integer() || exp == payload.end() || !exp->is_number_integer() ||
      iat->get<std::int64_t>() > now + kClockSkew || exp->get<std::int64_t>() <= iat->get<std::int64_t>() ||
      exp->get<std::int64_t>() - iat->get<std::int64_t>() > kCustomTokenLifetime) {
    throw ServiceError{"INVALID_CUSTOM_TOKEN : the custom token's iat and exp must span at most an hour"};
  }
  if (stringOr(payload, "iss") != service.serviceAccount()) {
    throw ServiceError{"INVALID_CUSTOM_TOKEN : the custom token was not issued by the project's service account"};
  }
  const Value& uidValue = payload.contains("uid") ? payload["uid"] : Value(nullptr);
  // A missing "uid" and one that is not a string both become empty text, which the next test
  // refuses.
  const std::string uid = uidValue.is_string() ? uidValue.get<std::string>() : std::string();
  if (uid.empty() || uid.size() > 128) throw ServiceError{"INVALID_CUSTOM_TOKEN"};
  Value claims = payload.contains("claims") ? payload["claims"] : Value(nullptr);
  // Absent or null claims are fine and add nothing to refuse; an array, string or number is an
  // error.
  if (!claims.is_null() && !claims.is_object()) throw ServiceError{"INVALID_CLAIMS"};
  if (claims.is_object()) {
    for (const char* reserved : kReservedClaims) {
      if (claims.contains(reserved)) throw ServiceError{std::string("FORBIDDEN_CLAIM : ") + reserved};
    }
  }
  bool isNew = false;
  // The backend chooses the uid: a known one signs in to its account, an unknown one creates an
  // account under that uid with no address, password or phone.
  if (auto existing = userById(uid)) {
    if (existing->disabled) throw ServiceError{"USER_DISABLED"};
  } else {
    createUser("", "", "", uid);
    isNew = true;
  }
  Value answer = issueTokens(uid, "custom", {}, claims);
  answer["kind"] = "identitytoolkit#VerifyCustomTokenResponse";
  answer["isNewUser"] = isNew;
  return answer;
}

Value IdentityService::Request::sendVerificationCode(const Value& body) {
  return {{"sessionInfo", sendPhoneCode(textOf(body, "phoneNumber"), {{"purpose", "signin"}})}};
}

// With an "idToken" the number is linked to the caller's account; without one it signs in, making
// an account if needed. The code is checked before any account is looked up, so
// PHONE_NUMBER_EXISTS and USER_NOT_FOUND reach just those who gave the right code.
Value IdentityService::Request::signInWithPhoneNumber(const Value& body) {
  Code code = checkPhoneCode(body, "signin");
  const std::string phone = code.target;
  if (body.contains("idToken")) {
    Caller caller = authenticate(body);
    auto other = userByPhone(phone);
    if (other && other->uid != caller.user.uid) throw ServiceError{"PHONE_NUMBER_EXISTS"};
    // An account holds one number: giving the same one again passes, a different one is refused
    // rather than replaced.
    if (!caller.user.phone.empty() && caller.user.phone != phone) throw ServiceError{"PROVIDER_ALREADY_LINKED"};
    setColumn(caller.user.uid, "phone", phone);
    markUnproven(caller.user.uid, "phone");
    Value answer = issueTokens(caller.user.uid, "phone");
    answer["phoneNumber"] = phone;
    answer["isNewUser"] = false;
    return answer;
  }
  bool isNew = false;
  auto u = userByPhone(phone);
  // Re-authentication proves a number someone already has; it never makes an account.
  if (!u && textOf(body, "operation") == "REAUTH") throw ServiceError{"USER_NOT_FOUND"};
  if (!u) {
    u = createUser("", "", phone);
    isNew = true;
  }
  Value answer = {{"phoneNumber", phone}, {"isNewUser", isNew}};
  if (!factorsOf(u->uid).empty()) return mfaChallenge(*u, "phone", std::move(answer));
  answer.update(issueTokens(u->uid, "phone"));
  return answer;
}

// Two lookups decide the outcome: `owner`, the account this identity is linked to, and `byEmail`,
// the account with its address. With an "idToken" the identity is linked to the caller. Otherwise
// an owner signs in, a matching address leads to confirmation or linking, and with neither an
// account is made.
Value IdentityService::Request::signInWithIdp(const Value& body) {
  auto form = parseForm(textOf(body, "postBody"));
  // Reading an absent field of the map gives an empty string, so missing and empty fields are
  // treated alike.
  const std::string providerId = form["providerId"];
  std::string token = form["id_token"];
  if (token.empty()) token = form["access_token"];
  if (providerId.empty() || token.empty()) throw ServiceError{"INVALID_IDP_RESPONSE : missing provider or token"};
  Value claims = providerClaims(providerId, token);
  if (providerId == "apple.com" || claims.contains("nonce")) {
    // The client sends the raw nonce and the token carries its SHA-256 in hex, which ties the
    // token to the sign-in it was asked for. Apple sign-ins must bring one; for other providers it
    // is checked when the token has the claim.
    const std::string raw = form["nonce"];
    if (raw.empty() || sha256Hex(raw) != stringOr(claims, "nonce")) throw ServiceError{"MISSING_OR_INVALID_NONCE"};
  }
  // The address is lowered to match userByEmail, which looks addresses up in lower case.
  Identity identity{providerId, stringOr(claims, "sub"), lower(stringOr(claims, "email")),
                    stringOr(claims, "name"), stringOr(claims, "picture")};
  const bool emailVerified = !identity.email.empty() && claims.value("email_verified", false) == true;
  Value answer = {{"kind", "identitytoolkit#VerifyAssertionResponse"},
                  {"providerId", providerId},
                  {"federatedId", identity.rawId}};
  if (!identity.email.empty()) {
    answer["email"] = identity.email;
    answer["emailVerified"] = emailVerified;
  }
  if (!identity.displayName.empty()) answer["displayName"] = identity.displayName;
  const bool returnCredential = body.value("returnIdpCredential", false) == true;
  if (returnCredential) {
    if (!form["id_token"].empty()) answer["oauthIdToken"] = form["id_token"];
    if (!form["access_token"].empty()) answer["oauthAccessToken"] = form["access_token"];
  }
  // A refusal that still hands the provider's credential back, for the app to sign in with.
  auto refuse = [&](const char* message) {
    // Both uses come before this method writes anything, so a normal return leaves no half-made
    // link behind.
    if (!returnCredential) throw ServiceError{message};
    answer["errorMessage"] = message;
    return answer;
  };
  std::optional<std::string> owner;
  {
    // An identity is recognised by the provider's "sub", not by its address. The enclosing braces
    // finalize the statement before the writes below.
    Statement s(db, "SELECT uid FROM identities WHERE provider_id = ?1 AND raw_id = ?2");
    s.bind(1, providerId).bind(2, identity.rawId);
    if (s.step()) owner = s.text(0);
  }
  const auto byEmail = identity.email.empty() ? std::nullopt : userByEmail(identity.email);
  if (body.contains("idToken")) {
    Caller caller = authenticate(body);
    if (owner && *owner != caller.user.uid) return refuse("FEDERATED_USER_ID_ALREADY_LINKED");
    // An address that is another account's is not linked to this one.
    if (byEmail && byEmail->uid != caller.user.uid) return refuse("EMAIL_EXISTS");
    if (!owner) {
      for (const auto& i : identitiesOf(caller.user.uid)) {
        // An account takes one identity per provider. When the caller already owns this identity,
        // the whole block is skipped and fresh tokens are issued.
        if (i.providerId == providerId) throw ServiceError{"PROVIDER_ALREADY_LINKED"};
      }
      insertIdentity(caller.user.uid, identity);
      // A provider that vouches for the account's own address is not marked: addressProven below
      // removes marked methods, and would take away the link just made.
      if (!caller.user.email.empty() && !(emailVerified && caller.user.email == identity.email)) {
        markUnproven(caller.user.uid, providerId.c_str());
      }
      if (caller.user.email.empty() && !identity.email.empty()) {
        // `caller.user` was read before these writes, so the tests see the account as it was. An
        // account without an address takes the provider's, proven or not as the provider says.
        setColumn(caller.user.uid, "email", identity.email);
        setVerified(caller.user.uid, emailVerified);
      } else if (emailVerified && caller.user.email == identity.email && !caller.user.emailVerified) {
        addressProven(caller.user.uid);
        setVerified(caller.user.uid, true);
      }
    }
    // The tokens come last, after addressProven may have ended the account's sessions.
    answer.update(issueTokens(caller.user.uid, providerId));
    answer["isNewUser"] = false;
    return answer;
  }
  bool isNew = false;
  if (!owner && byEmail) {
    if (!emailVerified) {
      // The address is an account's, and the provider does not vouch for it: the person
      // signs in to that account another way first, then links this provider.
      Value verifiedProviders = Value::array();
      for (const auto& i : identitiesOf(byEmail->uid)) verifiedProviders.push_back(i.providerId);
      answer["needConfirmation"] = true;
      answer["localId"] = byEmail->uid;
      answer["verifiedProvider"] = std::move(verifiedProviders);
      return answer;
    }
    // The provider vouches for the address: this is the account's owner. An address the
    // account never proved is taken from whoever set it: its password, phone and other
    // providers go, and its tokens end.
    if (!byEmail->emailVerified) {
      Statement s(db,
                  "UPDATE users SET password_hash = NULL, password_salt = NULL, password_params = NULL, "
                  "phone = NULL, unproven = NULL WHERE uid = ?1");
      s.bind(1, byEmail->uid);
      s.run();
      // The old identities must go before insertIdentity below, or the new link would be deleted
      // with them.
      Statement drop(db, "DELETE FROM identities WHERE uid = ?1");
      drop.bind(1, byEmail->uid);
      drop.run();
      revokeTokens(byEmail->uid);
    }
    setVerified(byEmail->uid, true);
    // The provider's name and photo replace the account's, but empty ones leave them as they are.
    if (!identity.displayName.empty()) setColumn(byEmail->uid, "display_name", identity.displayName);
    if (!identity.photoUrl.empty()) setColumn(byEmail->uid, "photo_url", identity.photoUrl);
    insertIdentity(byEmail->uid, identity);
    owner = byEmail->uid;
  }
  if (!owner) {
    auto u = createUser(identity.email, "", "");
    if (!identity.email.empty()) setVerified(u.uid, emailVerified);
    if (!identity.displayName.empty()) setColumn(u.uid, "display_name", identity.displayName);
    if (!identity.photoUrl.empty()) setColumn(u.uid, "photo_url", identity.photoUrl);
    insertIdentity(u.uid, identity);
    owner = u.uid;
    isNew = true;
  }
  answer["isNewUser"] = isNew;
  // The row is read afresh, since the branches above may have created or changed the account.
  auto u = userById(*owner);
  if (!factorsOf(u->uid).empty()) return mfaChallenge(*u, providerId, std::move(answer));
  answer.update(issueTokens(*owner, providerId));
  return answer;
}

// The credential is not used up here, so one first factor can serve several starts and a retry
// after a wrong code. Unknown and expired ones get the same answer.
Code IdentityService::Request::pending(const Value& body) {
  auto code = findCode(textOf(body, "mfaPendingCredential"), "mfa-pending");
  if (!code || code->expires < now) throw ServiceError{"INVALID_PENDING_TOKEN"};
  return *code;
}

Value IdentityService::Request::mfaSignInStart(const Value& body) {
  Code p = pending(body);
  const std::string id = textOf(body, "mfaEnrollmentId");
  // The factor is sought among those of the pending account, so another account's enrolment id is
  // not found. The number comes from the enrolment, not from the request.
  for (const auto& f : factorsOf(p.uid)) {
    if (f.id == id) {
      return {{"phoneResponseInfo",
               {{"sessionInfo", sendPhoneCode(f.phone, {{"purpose", "mfa"}, {"uid", p.uid}, {"factor", f.id}})}}}};
    }
  }
  throw ServiceError{"MFA_ENROLLMENT_NOT_FOUND"};
}

Value IdentityService::Request::mfaSignInFinalize(const Value& body) {
  Code p = pending(body);
  Code code = checkPhoneCode(body.value("phoneVerificationInfo", Value::object()), "mfa");
  // Both halves must belong to one account: without this, a code sent for one account's factor
  // could complete another's sign-in.
  if (stringOr(code.extra, "uid") != p.uid) throw ServiceError{"INVALID_SESSION_INFO"};
  // The pending credential goes once the code is right; a wrong code has thrown earlier and leaves
  // it usable.
  dropCode(textOf(body, "mfaPendingCredential"));
  // The tokens name the first factor's provider, kept by mfaChallenge, with "phone" as the second
  // factor.
  Value tokens = issueTokens(p.uid, stringOr(p.extra, "provider"), "phone");
  return {{"idToken", tokens["idToken"]}, {"refreshToken", tokens["refreshToken"]}};
}

}  // namespace lumora::firebase
