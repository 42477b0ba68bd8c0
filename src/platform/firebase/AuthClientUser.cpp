// The signed-in user's operations (tokens, profile, e-mail, password, linking, second
// factors) and the second-factor resolver of a sign-in.
#include <algorithm>

#include "platform/firebase/AuthClientInternal.h"
#include "platform/firebase/Jwt.h"
#include "platform/foundation/Dispatch.h"

namespace lumora::firebase {

using namespace authclient;

// ---- The user ----

FirebaseUser::FirebaseUser(std::weak_ptr<AuthClient> auth, Profile profile, std::string idToken,
                           std::string refreshToken, std::int64_t expiresAt)
    : auth_(std::move(auth)),
      profile_(std::move(profile)),
      idToken_(std::move(idToken)),
      refreshToken_(std::move(refreshToken)),
      expiresAt_(expiresAt) {}

// The getters return copies, since a reference would be read after the lock is gone.
std::string FirebaseUser::uid() const {
  std::lock_guard lock(mutex_);
  return profile_.uid;
}

FirebaseUser::Profile FirebaseUser::profile() const {
  std::lock_guard lock(mutex_);
  return profile_;
}

// Gives the stored token without looking at expiresAt_; getIDToken goes through freshToken
// instead.
std::string FirebaseUser::idTokenNow() const {
  std::lock_guard lock(mutex_);
  return idToken_;
}

// The leading false picks the overload that does the work and asks for no forced refresh. That
// overload gives a result whenever it gives no error, so the result can be read without a check.
void FirebaseUser::getIDToken(std::function<void(std::optional<std::string>, std::optional<std::string>)> completion) {
  getIDTokenResult(false, [completion](std::optional<IDTokenResult> result, std::optional<AuthError> error) {
    if (error) return completion(std::nullopt, error->description);
    completion(result->token, std::nullopt);
  });
}

// Same path as getIDToken, but keeps the claims and reduces the error to its description.
void FirebaseUser::getIDTokenResult(
    std::function<void(std::optional<IDTokenResult>, std::optional<std::string>)> completion) {
  getIDTokenResult(false, [completion](std::optional<IDTokenResult> result, std::optional<AuthError> error) {
    completion(std::move(result), error ? std::optional<std::string>(error->description) : std::nullopt);
  });
}

// All token getters with a completion end here. The first callable asks freshToken, and its answer
// goes to the second, which builds the result. The user holds its client only weakly, so the
// client may be gone by now.
void FirebaseUser::getIDTokenResult(bool forceRefresh,
                                    std::function<void(std::optional<IDTokenResult>, std::optional<AuthError>)> completion) {
  auto auth = auth_.lock();
  if (!auth) {
    // Posted rather than called directly, so the completion does not run inside the caller's own
    // call.
    dispatch::mainAsync([completion] { completion(std::nullopt, noClient()); });
    return;
  }
  // Captured below to keep the user alive until the token work is done.
  auto self = shared_from_this();
  auth->background([auth, self, forceRefresh] { return auth->freshToken(self, forceRefresh); },
                   [completion](AuthClient::Answer a) {
                     if (a.error) return completion(std::nullopt, std::move(a.error));
                     IDTokenResult result;
                     result.token = a.body.get<std::string>();
                     // A token that cannot be decoded is still handed over, only with no claims
                     // and no provider.
                     if (auto decoded = jwt::decode(result.token)) {
                       result.claims = decoded->payload;
                       result.signInProvider =
                           stringOr(objectOf(decoded->payload, "firebase"), "sign_in_provider");
                     }
                     completion(std::move(result), std::nullopt);
                   });
}

// Starts the operations that report just an error. It declares auth and self in the method that
// uses it and can return from that method, so it belongs at the top of a void method whose names
// do not clash. An empty completion is accepted here. The lambdas capture auth, and self goes to
// userOperation.
#define LUMORA_WITH_AUTH(completion)                                                     \
  auto auth = auth_.lock();                                                              \
  if (!auth) {                                                                           \
    dispatch::mainAsync([completion] {                                                   \
      if (completion) completion(noClient());                                            \
    });                                                                                  \
    return;                                                                              \
  }                                                                                      \
  auto self = shared_from_this();

// The callback sends nothing and answers with an empty object and no error, so everything a reload
// does is left to userOperation.
void FirebaseUser::reload(ErrorCallback completion) {
  LUMORA_WITH_AUTH(completion)
  auth->userOperation(self, [](const std::string&) { return AuthClient::Answer{Value::object(), std::nullopt}; },
                      std::move(completion));
}

// The backend takes a list of providers to delete, hence the array around the single id.
void FirebaseUser::unlink(const std::string& providerId, ErrorCallback completion) {
  LUMORA_WITH_AUTH(completion)
  auth->userOperation(self, [auth, providerId](const std::string& token) {
    return auth->request(accounts("update"), {{"idToken", token}, {"deleteProvider", Value::array({providerId})}});
  }, std::move(completion));
}

// Each argument has three meanings: nullopt leaves the field alone, an empty string removes it,
// and any other text sets it. With displayName "" and photoURL nullopt, the body carries
// deleteAttribute ["DISPLAY_NAME"] and mentions no photo.
void FirebaseUser::updateProfile(std::optional<std::string> displayName, std::optional<std::string> photoURL,
                                 ErrorCallback completion) {
  LUMORA_WITH_AUTH(completion)
  auth->userOperation(self, [auth, displayName, photoURL](const std::string& token) {
    Value body = {{"idToken", token}, {"returnSecureToken", true}};
    Value remove = Value::array();
    if (displayName) {
      if (displayName->empty()) remove.push_back("DISPLAY_NAME");
      else body["displayName"] = *displayName;
    }
    if (photoURL) {
      if (photoURL->empty()) remove.push_back("PHOTO_URL");
      else body["photoUrl"] = *photoURL;
    }
    // Added only when there is something to remove, so a plain change sends no empty list.
    if (!remove.empty()) body["deleteAttribute"] = remove;
    return auth->request(accounts("update"), body);
  }, std::move(completion));
}

// Changes the address at once, unlike sendEmailVerificationBeforeUpdatingEmail. returnSecureToken
// asks for new tokens in the reply, because Firebase ends older refresh tokens when the e-mail or
// password changes.
void FirebaseUser::updateEmail(const std::string& email, ErrorCallback completion) {
  LUMORA_WITH_AUTH(completion)
  auth->userOperation(self, [auth, email](const std::string& token) {
    return auth->request(accounts("update"), {{"idToken", token}, {"email", email}, {"returnSecureToken", true}});
  }, std::move(completion));
}

// New tokens are requested for the same reason as in updateEmail: the refresh token held so far
// stops working after the change.
void FirebaseUser::updatePassword(const std::string& password, ErrorCallback completion) {
  LUMORA_WITH_AUTH(completion)
  auth->userOperation(self, [auth, password](const std::string& token) {
    return auth->request(accounts("update"), {{"idToken", token}, {"password", password}, {"returnSecureToken", true}});
  }, std::move(completion));
}

// Only sends a mail; the account keeps its old address until the link in it is followed.
void FirebaseUser::sendEmailVerificationBeforeUpdatingEmail(const std::string& email, ErrorCallback completion) {
  LUMORA_WITH_AUTH(completion)
  auth->userOperation(self, [auth, email](const std::string& token) {
    auto a = auth->request(accounts("sendOobCode"),
                           {{"requestType", "VERIFY_AND_CHANGE_EMAIL"}, {"idToken", token}, {"newEmail", email}});
    // The reply describes the mail, not a changed user, so a success is passed on as an empty
    // object, the same body reload gives. An error passes through untouched.
    if (!a.error) a.body = Value::object();
    return a;
  }, std::move(completion));
}

void FirebaseUser::sendEmailVerification(std::optional<ActionCodeSettings> settings, ErrorCallback completion) {
  LUMORA_WITH_AUTH(completion)
  auth->userOperation(self, [auth, settings](const std::string& token) {
    Value body = {{"requestType", "VERIFY_EMAIL"}, {"idToken", token}};
    // Adds the settings to the body in place, so it has to come before the request.
    addSettings(body, settings);
    auto a = auth->request(accounts("sendOobCode"), body);
    if (!a.error) a.body = Value::object();
    return a;
  }, std::move(completion));
}

void FirebaseUser::deleteUser(ErrorCallback completion) {
  LUMORA_WITH_AUTH(completion)
  auth->userOperation(self, [auth](const std::string& token) {
    auto a = auth->request(accounts("delete"), {{"idToken", token}});
    // userOperation is not told which operation it runs, so this body is what marks a successful
    // deletion.
    if (!a.error) a.body = {{"deleted", true}};
    return a;
  }, std::move(completion));
}

// Uses background directly because its completion takes a text, which userOperation has no place
// for. It therefore fetches the token itself. The completion must not be empty: it is called
// without a check.
void FirebaseUser::startPhoneEnrollment(const std::string& phone, TextCallback completion) {
  auto auth = auth_.lock();
  if (!auth) {
    dispatch::mainAsync([completion] { completion(std::nullopt, noClient()); });
    return;
  }
  auto self = shared_from_this();
  auth->background([auth, self, phone] {
    auto token = auth->freshToken(self, false);
    // A failed token fetch becomes the answer as it is, and no request is sent.
    if (token.error) return token;
    return auth->request(mfa("mfaEnrollment:start"),
                         {{"idToken", token.body}, {"phoneEnrollmentInfo", {{"phoneNumber", phone}}}});
  }, [completion](AuthClient::Answer a) {
    if (a.error) return completion(std::nullopt, std::move(a.error));
    // This text is the verificationId that finalizePhoneEnrollment needs together with the code.
    completion(textOf(objectOf(a.body, "phoneSessionInfo"), "sessionInfo"), std::nullopt);
  });
}

// Second half of the enrollment, after startPhoneEnrollment has supplied verificationId. An empty
// displayName is left out of the body rather than sent as an empty name.
void FirebaseUser::finalizePhoneEnrollment(const std::string& verificationId, const std::string& code,
                                           const std::string& displayName, ErrorCallback completion) {
  LUMORA_WITH_AUTH(completion)
  auth->userOperation(self, [auth, verificationId, code, displayName](const std::string& token) {
    Value body = {{"idToken", token}, {"phoneVerificationInfo", {{"sessionInfo", verificationId}, {"code", code}}}};
    if (!displayName.empty()) body["displayName"] = displayName;
    return auth->request(mfa("mfaEnrollment:finalize"), body);
  }, std::move(completion));
}

// The id is the uid of an enrolled factor, stored under the same mfaEnrollmentId name in the saved
// record.
void FirebaseUser::unenroll(const std::string& enrollmentId, ErrorCallback completion) {
  LUMORA_WITH_AUTH(completion)
  auth->userOperation(self, [auth, enrollmentId](const std::string& token) {
    return auth->request(mfa("mfaEnrollment:withdraw"), {{"idToken", token}, {"mfaEnrollmentId", enrollmentId}});
  }, std::move(completion));
}

// Adds a sign-in method to this user. The answer goes through completeSignIn and finishSignIn like
// that of a sign-in, which is why background is used and not userOperation.
void FirebaseUser::link(std::shared_ptr<AuthCredential> credential, UserCallback completion) {
  auto auth = auth_.lock();
  if (!auth) {
    dispatch::mainAsync([completion] { completion(nullptr, noClient()); });
    return;
  }
  auto self = shared_from_this();
  if (credential && credential->kind == AuthCredential::Kind::Password) {
    // A second password would replace the one the account has: refused before anything is sent.
    const auto providers = profile().providerData;
    // Judged by the profile held locally, so a password added elsewhere since then is not noticed
    // here and the request goes out. Credentials of other kinds skip this check.
    if (std::any_of(providers.begin(), providers.end(), [](const UserInfo& i) { return i.providerId == "password"; })) {
      dispatch::mainAsync([completion] {
        if (completion) completion(nullptr, AuthError::make(17015));
      });
      return;
    }
  }
  auth->background([auth, self, credential] {
    // Checked before the token is fetched, so a wrong nonce costs no request.
    if (auto mismatch = nonceMismatch(*credential)) return AuthClient::Answer{nullptr, std::move(mismatch)};
    auto token = auth->freshToken(self, false);
    if (token.error) return token;
    Value body;
    std::string path;
    // A password is linked by updating the existing account. For the other kinds credentialPath
    // returns the path and fills body through its reference.
    if (credential->kind == AuthCredential::Kind::Password) {
      path = accounts("update");
      body = {{"email", credential->email}, {"password", credential->password}, {"returnSecureToken", true}};
    } else {
      path = auth->credentialPath(*credential, body);
    }
    // Set after both branches, because the password branch assigns the whole body and would wipe
    // it. The ID token is what makes the backend attach the credential to this account instead of
    // signing in separately.
    body["idToken"] = token.body;
    return auth->completeSignIn(auth->request(path, body));
  }, [auth, self, credential, completion](AuthClient::Answer a) {
    auth->finishSignIn(std::move(a), credential, true, self->uid(), completion);
  });
}

// Signs in again with the credential alone: unlike link it sends no ID token. The user's uid
// travels with the answer to finishSignIn. The credential must not be null, as the work
// dereferences it straight away.
void FirebaseUser::reauthenticate(std::shared_ptr<AuthCredential> credential, UserCallback completion) {
  auto auth = auth_.lock();
  if (!auth) {
    dispatch::mainAsync([completion] { completion(nullptr, noClient()); });
    return;
  }
  auto self = shared_from_this();
  auth->background([auth, credential] {
    if (auto mismatch = nonceMismatch(*credential)) return AuthClient::Answer{nullptr, std::move(mismatch)};
    Value body;
    // Fills body first; the phone operation below is then added to what it put there.
    const std::string path = auth->credentialPath(*credential, body);
    // A number nobody has gets no account made for it.
    if (credential->kind == AuthCredential::Kind::Phone) body["operation"] = "REAUTH";
    auto answer = auth->completeSignIn(auth->request(path, body));
    // Nobody has that credential: it is not this user's.
    if (answer.error && answer.error->code == 17011) answer.error = AuthError::make(17024);
    return answer;
  }, [auth, self, credential, completion](AuthClient::Answer a) {
    auth->finishSignIn(std::move(a), credential, true, self->uid(), completion);
  });
}

// ---- Second-factor sign-in ----

void MultiFactorResolver::verifyHint(std::size_t index, TextCallback completion) {
  auto auth = auth_.lock();
  // A missing client and a bad index get the same error here. With two hints, 0 and 1 pass, and 2
  // is refused before anything is sent.
  if (!auth || index >= hints_.size()) {
    dispatch::mainAsync([completion] { completion(std::nullopt, AuthError::make(17082)); });
    return;
  }
  // Copied so that the work needs nothing from the resolver, which may be destroyed while the
  // request runs.
  const std::string pending = pending_, enrollment = hints_[index].uid;
  auth->background([auth, pending, enrollment] {
    return auth->request(mfa("mfaSignIn:start"),
                         {{"mfaPendingCredential", pending}, {"mfaEnrollmentId", enrollment}, {"phoneSignInInfo", Value::object()}});
  }, [completion](AuthClient::Answer a) {
    if (a.error) return completion(std::nullopt, std::move(a.error));
    // The session text to hand to resolveSignIn as its verificationId.
    completion(textOf(objectOf(a.body, "phoneResponseInfo"), "sessionInfo"), std::nullopt);
  });
}

// Ends a sign-in that stopped at the second factor, after verifyHint has started the phone check.
// No user is signed in yet, so the pending credential takes the place of an ID token. For the same
// reason finishSignIn gets no credential, false and an empty uid, where link and reauthenticate
// pass their own.
void MultiFactorResolver::resolveSignIn(const std::string& verificationId, const std::string& code,
                                        UserCallback completion) {
  auto auth = auth_.lock();
  if (!auth) {
    dispatch::mainAsync([completion] { completion(nullptr, noClient()); });
    return;
  }
  const std::string pending = pending_;
  auth->background([auth, pending, verificationId, code] {
    return auth->completeSignIn(auth->request(
        mfa("mfaSignIn:finalize"),
        {{"mfaPendingCredential", pending}, {"phoneVerificationInfo", {{"sessionInfo", verificationId}, {"code", code}}}}));
  }, [auth, completion](AuthClient::Answer a) { auth->finishSignIn(std::move(a), nullptr, false, {}, completion); });
}

}  // namespace lumora::firebase
