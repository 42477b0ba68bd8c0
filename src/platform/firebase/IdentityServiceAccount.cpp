// The signed-in user's account: lookup, changes, deletion, action e-mails and second-factor enrolment.
#include "platform/firebase/AuthInbox.h"
#include "platform/firebase/IdentityServiceRequest.h"
#include "platform/foundation/URL.h"

namespace lumora::firebase {

using namespace identity;

// The account comes from the caller's own token, so a user id in the body has no effect and the
// list holds exactly one user.
Value IdentityService::Request::lookup(const Value& body) {
  Caller caller = authenticate(body);
  return {{"kind", "identitytoolkit#GetAccountInfoResponse"}, {"users", Value::array({userRecord(caller.user)})}};
}

// Works without a signed-in caller: the code alone names the account and what is to be done. For a
// changed address code->target is the new one, for a recovery the old one, and for a verification
// the one to confirm. The code is dropped in the same transaction as the change, so a failure
// before that leaves it usable.
Value IdentityService::Request::applyOobCode(const std::string& oobCode) {
  auto code = actionCode(oobCode);
  if (!code) throw KeptServiceError{"INVALID_OOB_CODE"};
  const std::string type = stringOr(code->extra, "requestType");
  if (type == "PASSWORD_RESET") {
    // A reset code belongs to resetPassword; presented here it counts against the client as a
    // wrong guess. The KeptServiceError makes dispatch commit, where a plain ServiceError would
    // roll the count back.
    countFailure("code-client:" + client);
    throw KeptServiceError{"INVALID_OOB_CODE"};
  }
  // A code still works in the second it expires: with expires at 1000 it is accepted at 1000 and
  // refused at 1001.
  if (code->expires < now) throw ServiceError{"EXPIRED_OOB_CODE"};
  auto u = userById(code->uid);
  if (!u) throw ServiceError{"USER_NOT_FOUND"};
  if (type == "VERIFY_AND_CHANGE_EMAIL") {
    // Checked again although sendOobCode did so, because another account may have taken the
    // address since the mail went out.
    checkNewEmail(code->target, u->uid);
    setColumn(u->uid, "email", lower(code->target));
    // `u` was read before setColumn, so u->email is still the old address, the one to be told.
    tellOldAddress(u->uid, u->email, lower(code->target));
    revokeTokens(u->uid);
  } else if (type == "RECOVER_EMAIL") {
    // The old address takes its account back: the change is undone and every session ends.
    if (u->email != stringOr(code->extra, "newEmail")) throw ServiceError{"INVALID_OOB_CODE"};
    // Reached only while the account still has the address this change gave it. After a change
    // from A to B and another from B to C, the recovery code of the first names B and no longer
    // applies.
    checkNewEmail(code->target, u->uid);
    setColumn(u->uid, "email", lower(code->target));
    revokeTokens(u->uid);
  } else if (u->email != code->target) {
    // A verification code proves only the address it was sent to, so it is refused once the
    // account has moved to another.
    throw ServiceError{"INVALID_OOB_CODE"};
  }
  addressProven(u->uid);
  setVerified(u->uid, true);
  dropCode(oobCode);
  // Read again so that the answer shows the address and sign-in methods as they are after the
  // steps above.
  u = userById(u->uid);
  return {{"kind", "identitytoolkit#SetAccountInfoResponse"},
          {"localId", u->uid},
          {"email", u->email},
          {"emailVerified", true},
          {"providerUserInfo", providerInfo(*u)}};
}

// Applies the requested changes one after another in a single transaction, so an error in a later
// one also undoes the earlier ones. caller.user keeps the state from before the request; where the
// current state matters the user is read again.
Value IdentityService::Request::update(const Value& body) {
  // The code counts only when no ID token is given; with both, the request is an ordinary update
  // by the caller.
  if (!body.contains("idToken") && body.contains("oobCode")) return applyOobCode(textOf(body, "oobCode"));
  Caller caller = authenticate(body);
  const std::string uid = caller.user.uid;
  // A new password is hashed before anything is sent (a mail sent in a run that is
  // undone for the hash would carry a dead code).
  if (body.contains("password")) {
    checkNewPassword(textOf(body, "password"));
    // The result is not used: the call is there to ask for the hash early. setPassword below does
    // the real change once the hash is at hand.
    newPasswordHash(textOf(body, "password"));
  }
  bool newTokens = false;
  // Remembered from the caller's token so that tokens issued at the end name the way this session
  // signed in.
  std::string provider = stringOr(caller.claims["firebase"], "sign_in_provider");
  if (body.contains("email") && lower(textOf(body, "email")) != caller.user.email) {
    const std::string email = lower(textOf(body, "email"));
    // Changing the address an account has is sensitive (the old address hears of it,
    // and older sessions end); giving one to an account that has none (an anonymous
    // user's upgrade) is linking, not a change.
    if (!caller.user.email.empty()) requireSensitiveLogin(caller);
    checkNewEmail(email, uid);
    setColumn(uid, "email", email);
    setVerified(uid, false);
    if (!caller.user.email.empty()) {
      tellOldAddress(uid, caller.user.email, email);
      revokeTokens(uid);
    }
    newTokens = true;
  }
  if (body.contains("password")) {
    const std::string password = textOf(body, "password");
    checkNewPassword(password);
    // A new password for an account that signs in another way (phone, provider) is as
    // sensitive as a changed one; an anonymous user's upgrade is not.
    const bool otherWayIn = !caller.user.phone.empty() || !identitiesOf(uid).empty();
    if (caller.user.hasPassword || otherWayIn) requireSensitiveLogin(caller);
    // Read again because the address may have been set a few lines above, as when an anonymous
    // user sends email and password together; caller.user.email would still be empty.
    auto current = userById(uid);
    if (current->email.empty()) throw ServiceError{"MISSING_EMAIL"};
    setPassword(uid, password, true);
    // Added to an address nobody proved yet, it goes when the address is proven.
    if (!caller.user.hasPassword && !caller.user.email.empty()) markUnproven(uid, "password");
    // The anonymous user has now become a password user, and the new tokens must say so.
    if (!caller.user.hasPassword && provider == "anonymous") provider = "password";
    newTokens = true;
  }
  if (body.contains("displayName")) setColumn(uid, "display_name", textOf(body, "displayName"));
  if (body.contains("photoUrl")) setColumn(uid, "photo_url", textOf(body, "photoUrl"));
  if (auto del = body.find("deleteAttribute"); del != body.end() && del->is_array()) {
    for (const auto& attribute : *del) {
      if (attribute == "DISPLAY_NAME") setColumn(uid, "display_name", "");
      if (attribute == "PHOTO_URL") setColumn(uid, "photo_url", "");
    }
  }
  if (auto del = body.find("deleteProvider"); del != body.end() && del->is_array()) {
    for (const auto& entry : *del) {
      const std::string p = entry.is_string() ? entry.get<std::string>() : std::string();
      // Read for each entry, since an earlier one may have removed the method already: "phone"
      // listed twice fails the second time.
      auto current = userById(uid);
      // Only phone and password can be checked on the user record; for other providers the result
      // of removeSignInMethod decides.
      bool had = p == "phone" ? !current->phone.empty() : p == "password" ? current->hasPassword : true;
      if (!had || !removeSignInMethod(uid, p)) throw ServiceError{"NO_SUCH_PROVIDER"};
    }
    // Sessions begun through what was unlinked end with it.
    revokeTokens(uid);
    newTokens = true;
  }
  auto u = userById(uid);
  Value answer = {{"kind", "identitytoolkit#SetAccountInfoResponse"},
                  {"localId", uid},
                  {"emailVerified", u->emailVerified},
                  {"providerUserInfo", providerInfo(*u)}};
  if (!u->email.empty()) answer["email"] = u->email;
  if (!u->displayName.empty()) answer["displayName"] = u->displayName;
  if (!u->photoUrl.empty()) answer["photoUrl"] = u->photoUrl;
  // Has to come after every revokeTokens above, or the refresh token handed out here would be
  // revoked with the old ones.
  if (newTokens || body.value("returnSecureToken", false)) answer.update(issueTokens(uid, provider));
  return answer;
}

// Deletes the rows that refer to the user before the user itself. The five statements share the
// request's transaction, so a failure in one leaves the account whole.
Value IdentityService::Request::deleteAccount(const Value& body) {
  Caller caller = authenticate(body);
  requireRecentLogin(caller);
  for (const char* sql : {"DELETE FROM identities WHERE uid = ?1", "DELETE FROM refresh_tokens WHERE uid = ?1",
                          "DELETE FROM factors WHERE uid = ?1", "DELETE FROM codes WHERE uid = ?1",
                          "DELETE FROM users WHERE uid = ?1"}) {
    Statement s(db, sql);
    s.bind(1, caller.user.uid);
    s.run();
  }
  return {{"kind", "identitytoolkit#DeleteAccountResponse"}};
}

Value IdentityService::Request::sendOobCode(const Value& body) {
  const std::string type = textOf(body, "requestType");
  // `to` is where the mail goes. `account` is filled only for a change of address, where the
  // answer names the current address and not the new one.
  std::string uid, to, account;
  if (type == "VERIFY_EMAIL") {
    Caller caller = authenticate(body);
    // An account without an address, such as an anonymous one, has nothing to verify.
    if (caller.user.email.empty()) throw ServiceError{"MISSING_EMAIL"};
    uid = caller.user.uid;
    to = caller.user.email;
  } else if (type == "PASSWORD_RESET") {
    to = lower(textOf(body, "email"));
    if (!validEmail(to)) throw ServiceError{"INVALID_EMAIL"};
    auto u = userByEmail(to);
    // With protection on, this answer has the same fields as the one for a known address, and it
    // returns before a code is stored.
    if (!u) {
      // Answered as for any address: nothing is sent.
      if (protectsEmails()) return {{"kind", "identitytoolkit#GetOobConfirmationCodeResponse"}, {"email", to}};
      throw ServiceError{"EMAIL_NOT_FOUND"};
    }
    uid = u->uid;
  } else if (type == "VERIFY_AND_CHANGE_EMAIL") {
    Caller caller = authenticate(body);
    requireSensitiveLogin(caller);
    to = lower(textOf(body, "newEmail"));
    checkNewEmail(to, caller.user.uid);
    uid = caller.user.uid;
    account = caller.user.email;
  } else {
    throw ServiceError{"INVALID_REQ_TYPE : Unsupported request type."};
  }
  const std::string code = storeCode("oob", uid, to, "", {{"requestType", type}});
  static const std::map<std::string, std::pair<const char*, const char*>> kModes = {
      {"VERIFY_EMAIL", {"verifyEmail", "Verify your email for {}"}},
      {"PASSWORD_RESET", {"resetPassword", "Reset your password for {}"}},
      {"VERIFY_AND_CHANGE_EMAIL", {"verifyAndChangeEmail", "Verify your new email for {}"}}};
  // at() finds each type because the branches above refused all others; a new type needs both a
  // branch and an entry in kModes.
  const auto& [mode, subject] = kModes.at(type);
  // The code is percent-encoded so that a character such as '&', which becomes %26, cannot end the
  // parameter early.
  std::string link = fmt::format("https://{}.firebaseapp.com/__/auth/action?mode={}&oobCode={}", service.projectId_,
                                 mode, percentEncode(code, URLCharacterSet::Unreserved));
  if (auto url = textOf(body, "continueUrl"); !url.empty()) link += "&continueUrl=" + percentEncode(url, URLCharacterSet::Unreserved);
  // A delivered mail cannot be rolled back, so it goes out after the checks and the storing of the
  // code, and no hash is asked for after it that would run the request again.
  AuthInbox::shared().deliver({to, type, fmt::format(fmt::runtime(subject), service.projectId_), code, link, nowMs()});
  return {{"kind", "identitytoolkit#GetOobConfirmationCodeResponse"}, {"email", account.empty() ? to : account}};
}

// Serves two calls with the same code. Without newPassword it only checks the code and answers its
// address, leaving the code in place; with newPassword it sets the password and spends the code.
Value IdentityService::Request::resetPassword(const Value& body) {
  const std::string oobCode = textOf(body, "oobCode");
  auto code = actionCode(oobCode);
  if (!code) throw KeptServiceError{"INVALID_OOB_CODE"};
  if (stringOr(code->extra, "requestType") != "PASSWORD_RESET") {
    countFailure("code-client:" + client);
    throw KeptServiceError{"INVALID_OOB_CODE"};
  }
  if (code->expires < now) throw ServiceError{"EXPIRED_OOB_CODE"};
  auto u = userById(code->uid);
  if (!u) throw ServiceError{"USER_NOT_FOUND"};
  // A code sent to an address the account no longer has does not reset it.
  if (u->email != code->target) throw ServiceError{"INVALID_OOB_CODE"};
  if (body.contains("newPassword")) {
    checkNewPassword(textOf(body, "newPassword"));
    // The reset proves the address: what was added before it was proven goes first.
    addressProven(code->uid);
    // If the hash is not there yet, the run is undone here, including what addressProven did, and
    // the next run repeats both.
    setPassword(code->uid, textOf(body, "newPassword"), true);
    setVerified(code->uid, true);
    // One reset spends every reset code of the account.
    Statement spend(db,
                    "DELETE FROM codes WHERE uid = ?1 AND kind = 'oob' AND "
                    "json_extract(extra, '$.requestType') = 'PASSWORD_RESET'");
    // The code just used is one of them, so it needs no dropCode of its own.
    spend.bind(1, code->uid);
    spend.run();
  }
  return {{"kind", "identitytoolkit#ResetPasswordResponse"}, {"email", code->target}, {"requestType", "PASSWORD_RESET"}};
}

Value IdentityService::Request::mfaEnrollmentStart(const Value& body) {
  Caller caller = authenticate(body);
  requireSensitiveLogin(caller);
  if (!caller.user.emailVerified) {
    throw ServiceError{"UNVERIFIED_EMAIL : Need to verify email first before enrolling second factors."};
  }
  // A missing phoneEnrollmentInfo is read as an empty object.
  const std::string phone = stringOr(body.value("phoneEnrollmentInfo", Value::object()), "phoneNumber");
  // The purpose and the user id are stored with the code, and mfaEnrollmentFinalize checks them
  // before it adds the factor.
  return {{"phoneSessionInfo",
           {{"sessionInfo", sendPhoneCode(phone, {{"purpose", "enroll"}, {"uid", caller.user.uid}})}}}};
}

Value IdentityService::Request::mfaEnrollmentFinalize(const Value& body) {
  Caller caller = authenticate(body);
  requireSensitiveLogin(caller);
  Code code = checkPhoneCode(body.value("phoneVerificationInfo", Value::object()), "enroll");
  // A session begun by one account cannot enrol its phone number on another, even with the right
  // code.
  if (stringOr(code.extra, "uid") != caller.user.uid) throw ServiceError{"INVALID_SESSION_INFO"};
  // The same number may be a factor once per account; the table has no constraint for this, so it
  // is checked here.
  for (const auto& f : factorsOf(caller.user.uid)) {
    if (f.phone == code.target) throw ServiceError{"SECOND_FACTOR_EXISTS"};
  }
  Statement s(db, "INSERT INTO factors(id, uid, phone, display_name, enrolled_ms) VALUES(?1, ?2, ?3, ?4, ?5)");
  s.bind(1, newUid()).bind(2, caller.user.uid).bind(3, code.target).bindOptional(4, textOf(body, "displayName"));
  s.bind(5, nowMs());
  s.run();
  // Revoking comes before issuing, so that older sessions end and the caller continues with the
  // new pair. The "phone" passed below records that this session has shown its second factor.
  revokeTokens(caller.user.uid);
  Value tokens = issueTokens(caller.user.uid, stringOr(caller.claims["firebase"], "sign_in_provider"), "phone");
  return {{"idToken", tokens["idToken"]}, {"refreshToken", tokens["refreshToken"]}};
}

Value IdentityService::Request::mfaEnrollmentWithdraw(const Value& body) {
  Caller caller = authenticate(body);
  requireSensitiveLogin(caller);
  // The uid in the condition confines the deletion to the caller's own factors; the id of someone
  // else's matches no row and is answered as not found.
  Statement s(db, "DELETE FROM factors WHERE uid = ?1 AND id = ?2");
  s.bind(1, caller.user.uid).bind(2, textOf(body, "mfaEnrollmentId"));
  s.run();
  // sqlite3_changes reports the latest INSERT, UPDATE or DELETE on the connection, so it must be
  // read before revokeTokens runs statements of its own.
  if (sqlite3_changes(db) == 0) throw ServiceError{"MFA_ENROLLMENT_NOT_FOUND"};
  revokeTokens(caller.user.uid);
  // No second factor is passed this time, unlike after an enrolment.
  Value tokens = issueTokens(caller.user.uid, stringOr(caller.claims["firebase"], "sign_in_provider"));
  return {{"idToken", tokens["idToken"]}, {"refreshToken", tokens["refreshToken"]}};
}

}  // namespace lumora::firebase
