// The authentication client: one client that keeps the signed-in user (persisted in
// the app container and restored at launch), its ID token and refresh token
// (refreshed before they run out), the state and ID-token listeners, and speaks
// Firebase Authentication's JSON protocol (the accounts and token endpoints) over one
// of two transports:
//
//   - the identity service embedded in the app (IdentityService.h), the default;
//   - HTTP (libsoup): Firebase's Auth emulator after useEmulator() or with
//     FIREBASE_AUTH_EMULATOR_HOST set, or the real service after useRemoteService()
//     (the app's API key).
//
// The service's error names become the platform's error codes and descriptions
// (AuthError). Every operation runs its requests on a worker and calls its completion
// on the main thread; the signed-in user changes only on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/firebase/Auth.h"
#include "platform/foundation/Expected.h"
#include "platform/net/JsonHttp.h"

namespace lumora::firebase {

class AuthClient;
class IdentityService;

inline constexpr const char* kAuthErrorDomain = "FIRAuthErrorDomain";
inline constexpr const char* kAuthErrorUserInfoNameKey = "FIRAuthErrorUserInfoNameKey";
inline constexpr const char* kAuthErrorUserInfoEmailKey = "FIRAuthErrorUserInfoEmailKey";

// A credential that signs in, links or re-authenticates.
struct AuthCredential {
  enum class Kind { Password, Phone, Provider };
  Kind kind = Kind::Password;
  std::string provider;  // "password", "phone", "google.com", "apple.com", ...
  std::string email, password;          // Password
  std::string verificationId, code;     // Phone
  std::string idToken, accessToken, rawNonce;  // Provider

  static std::shared_ptr<AuthCredential> emailPassword(std::string email, std::string password);
  static std::shared_ptr<AuthCredential> phone(std::string verificationId, std::string code);
  static std::shared_ptr<AuthCredential> oauth(std::string providerId, std::string idToken, std::string accessToken = {},
                                               std::string rawNonce = {});
};

struct UserInfo {
  std::string providerId, uid, displayName, email, phoneNumber, photoURL;
};

struct MultiFactorInfo {
  std::string uid;  // the enrolment id
  std::string displayName;
  std::string factorId = "phone";
  std::string phoneNumber;
  std::int64_t enrollmentMillis = 0;
};

class MultiFactorResolver;

// An authentication error: the platform's code, its name and description, and what
// the error's user information carries.
struct AuthError {
  int code = 17999;
  std::string name;          // "ERROR_EMAIL_ALREADY_IN_USE"
  std::string description;   // the platform's text
  std::string serverMessage; // the service's error message, when it sent one
  std::string email;         // the e-mail the error is about, when known
  std::shared_ptr<AuthCredential> updatedCredential;  // 17025: the credential that is in use
  std::shared_ptr<MultiFactorResolver> resolver;      // 17078

  // The error for a service error message ("EMAIL_EXISTS", "WEAK_PASSWORD : ...").
  static AuthError fromServerMessage(const std::string& message);
  static AuthError make(int code);
};

class FirebaseUser;
using UserCallback = std::function<void(std::shared_ptr<FirebaseUser> user, std::optional<AuthError> error)>;
using ErrorCallback = std::function<void(std::optional<AuthError> error)>;
using TextCallback = std::function<void(std::optional<std::string> text, std::optional<AuthError> error)>;

// Settings of the links in verification and reset e-mails.
struct ActionCodeSettings {
  std::optional<bool> handleCodeInApp;
  std::optional<std::string> url, iOSBundleID, androidPackageName, androidMinimumVersion;
  std::optional<bool> androidInstallIfNotAvailable;
};

// The second factor a sign-in still needs: the enrolled factors (hints) and the session.
class MultiFactorResolver {
 public:
  MultiFactorResolver(std::weak_ptr<AuthClient> auth, std::vector<MultiFactorInfo> hints, std::string pending,
                      std::string email)
      : auth_(std::move(auth)), hints_(std::move(hints)), pending_(std::move(pending)), email_(std::move(email)) {}
  const std::vector<MultiFactorInfo>& hints() const { return hints_; }
  const std::string& session() const { return pending_; }
  // Sends a code to the hint's phone; answers the verification id.
  void verifyHint(std::size_t index, TextCallback completion);
  // Finishes the sign-in with the code received.
  void resolveSignIn(const std::string& verificationId, const std::string& code, UserCallback completion);

 private:
  std::weak_ptr<AuthClient> auth_;
  std::vector<MultiFactorInfo> hints_;
  std::string pending_;
  std::string email_;
};

class FirebaseUser : public User, public std::enable_shared_from_this<FirebaseUser> {
 public:
  struct Profile {
    std::string uid, email, displayName, photoURL, phoneNumber;
    bool emailVerified = false, isAnonymous = false;
    std::int64_t creationMillis = 0, lastSignInMillis = 0;
    std::vector<UserInfo> providerData;
    std::vector<MultiFactorInfo> enrolledFactors;
  };

  FirebaseUser(std::weak_ptr<AuthClient> auth, Profile profile, std::string idToken, std::string refreshToken,
               std::int64_t expiresAt);

  std::string uid() const override;
  Profile profile() const;
  void getIDToken(std::function<void(std::optional<std::string>, std::optional<std::string>)> completion) override;
  void getIDTokenResult(std::function<void(std::optional<IDTokenResult>, std::optional<std::string>)> completion) override;
  // With `forceRefresh` a new token is fetched even when the current one is still good.
  void getIDTokenResult(bool forceRefresh, std::function<void(std::optional<IDTokenResult>, std::optional<AuthError>)> completion);

  void reload(ErrorCallback completion);
  void link(std::shared_ptr<AuthCredential> credential, UserCallback completion);
  void reauthenticate(std::shared_ptr<AuthCredential> credential, UserCallback completion);
  void unlink(const std::string& providerId, ErrorCallback completion);
  // Only the given parts change; an empty text removes the value.
  void updateProfile(std::optional<std::string> displayName, std::optional<std::string> photoURL,
                     ErrorCallback completion);
  void updateEmail(const std::string& email, ErrorCallback completion);
  void sendEmailVerificationBeforeUpdatingEmail(const std::string& email, ErrorCallback completion);
  void sendEmailVerification(std::optional<ActionCodeSettings> settings, ErrorCallback completion);
  void updatePassword(const std::string& password, ErrorCallback completion);
  void deleteUser(ErrorCallback completion);
  // Second factors: a code to `phone` for a new factor (answers the verification id),
  // then the enrolment with the code received.
  void startPhoneEnrollment(const std::string& phone, TextCallback completion);
  void finalizePhoneEnrollment(const std::string& verificationId, const std::string& code,
                               const std::string& displayName, ErrorCallback completion);
  void unenroll(const std::string& enrollmentId, ErrorCallback completion);

  // The tokens as they are now (tests and the persisted state).
  std::string idTokenNow() const;

 private:
  friend class AuthClient;
  std::weak_ptr<AuthClient> auth_;
  mutable std::mutex mutex_;
  Profile profile_;
  std::string idToken_, refreshToken_;
  std::int64_t expiresAt_ = 0;  // seconds since 1970
  std::string backend_;         // AuthClient::backendIdentity() of the service that issued the tokens
};

class AuthClient : public Auth, public std::enable_shared_from_this<AuthClient> {
 public:
  // A client for the current app container and default Firebase app; its transport is
  // chosen on first use (emulator from FIREBASE_AUTH_EMULATOR_HOST, else embedded).
  static std::shared_ptr<AuthClient> make();
  // A client whose user is persisted in `stateFolder` (empty: not persisted).
  static std::shared_ptr<AuthClient> make(std::string stateFolder, std::string projectId, std::string apiKey);

  // ---- Transports ----
  void useEmulator(const std::string& host, unsigned port);
  void useRemoteService();
  void useEmbeddedService(std::shared_ptr<IdentityService> service);
  // "embedded", "emulator" or "remote".
  std::string backend() const;
  // Which service exactly: "embedded", "emulator http://HOST:PORT/" or "remote". A
  // signed-in user belongs to the one it signed in with, and its tokens go nowhere else.
  std::string backendIdentity() const;
  // The embedded service (opened on demand), also the issuer of provider identity tokens
  // for sign-ins approved on the device.
  Expected<std::shared_ptr<IdentityService>> embeddedService();

  // A custom token for `uid` with custom `claims`, for the backend this client speaks
  // to: the embedded service's, signed with the project's service key; for the
  // emulator, unsigned (it takes them so); none for the real service (its key is the
  // project's server's, never the device's).
  Expected<std::string> createCustomToken(const std::string& uid, const Value& claims = nullptr);

  // ---- Auth ----
  std::shared_ptr<User> currentUser() const override;
  std::shared_ptr<FirebaseUser> currentFirebaseUser() const;
  ListenerHandle addStateDidChangeListener(Listener listener) override;
  ListenerHandle addIDTokenDidChangeListener(Listener listener) override;
  void removeListener(ListenerHandle handle) override;

  // ---- Sign-in ----
  void createUser(const std::string& email, const std::string& password, UserCallback completion);
  void signIn(const std::string& email, const std::string& password, UserCallback completion);
  void signInWithCustomToken(const std::string& token, UserCallback completion);
  void signInAnonymously(UserCallback completion);
  void signInWithCredential(std::shared_ptr<AuthCredential> credential, UserCallback completion);
  void verifyPhoneNumber(const std::string& phone, TextCallback completion);
  void sendPasswordReset(const std::string& email, std::optional<ActionCodeSettings> settings, ErrorCallback completion);
  void confirmPasswordReset(const std::string& code, const std::string& newPassword, ErrorCallback completion);
  void applyActionCode(const std::string& code, ErrorCallback completion);
  Expected<void> signOut();
  void setLanguageCode(std::string code);
  std::string languageCode() const;

  // One request of the protocol, synchronous (workers only). `path` as the service's
  // URL after the scheme. The answer's body, or the service's error as an AuthError.
  struct Answer {
    Value body;
    std::optional<AuthError> error;
  };
  Answer request(const std::string& path, const Value& body);

  // The main-thread part of a sign-in: the answer with tokens becomes the current user.
  // (Used by the resolver and the user's own operations.)
  void finishSignIn(Answer answer, std::shared_ptr<AuthCredential> credential, bool reauthenticateOf,
                    const std::string& expectedUid, UserCallback completion);
  // Runs `work` on a worker and `done` with its result on the main thread.
  void background(std::function<Answer()> work, std::function<void(Answer)> done);

  // Puts back what the app container holds (called by make()).
  void restore();
  void persist() const;

 private:
  ListenerHandle addListener(Listener listener, bool stateListener);
  AuthClient(std::string stateFolder, std::string projectId, std::string apiKey);
  friend class FirebaseUser;
  friend class MultiFactorResolver;
  // Loads the user record of `idToken` and makes the signed-in user from it (worker).
  Answer signedInUser(const std::string& idToken, const std::string& refreshToken, const std::string& expiresIn);
  // A sign-in answer (tokens, a second-factor challenge or a link conflict) made into
  // the user's record (worker).
  Answer completeSignIn(Answer answer);
  // A fresh ID token of `user` (refreshed when it runs out within five minutes, or
  // when forced) (worker).
  Answer freshToken(const std::shared_ptr<FirebaseUser>& user, bool force);
  // Runs `work` with the user's fresh ID token, then brings the user up to date from
  // the service (new tokens in the answer are taken) and calls `completion` (main).
  void userOperation(const std::shared_ptr<FirebaseUser>& user, std::function<Answer(const std::string& idToken)> work,
                     ErrorCallback completion);
  std::shared_ptr<FirebaseUser> userFromAnswer(const Value& body);
  void setCurrentUser(std::shared_ptr<FirebaseUser> user, bool notifyState);
  void notifyTokenChanged();
  void notify(bool state, bool token);
  std::string credentialPath(const AuthCredential& credential, Value& body) const;

  mutable std::mutex mutex_;
  std::string stateFolder_, projectId_, apiKey_;
  std::string clientId_;  // names this client to the embedded service's limits on guessing
  std::string languageCode_;
  enum class Backend { Unset, Embedded, Emulator, Remote } backend_ = Backend::Unset;
  std::string httpBase_;
  std::shared_ptr<IdentityService> embedded_;
  std::shared_ptr<FirebaseUser> user_;
  std::uint64_t nextHandle_ = 1;
  struct Entry {
    ListenerHandle handle;
    bool state;
    std::shared_ptr<Listener> listener;
  };
  std::vector<Entry> listeners_;
};

// A TCP port written in decimal (1 to 65535), else nothing.
std::optional<unsigned> portOf(const std::string& text);

// The text a person reads for an error code (the platform's descriptions).
std::string authErrorDescription(int code);

}  // namespace lumora::firebase
