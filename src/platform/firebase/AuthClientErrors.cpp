// The service's error names as the platform's codes and texts, and the credentials.
#include <map>

#include "platform/firebase/AuthClientInternal.h"

namespace lumora::firebase {
namespace {

// Turns a service error message into an AuthError with the platform's code, name and text, and
// builds the credential objects for passwords, phones and providers. A message goes through
// fromServerMessage, which cuts out its leading error name, looks that up in one table for the
// code, and lets make fill in the name and description. A caller that already knows the code
// starts at make. The name and the description come from two separate tables joined only by the
// number, so a new code needs a row in both. Both tables are constant once built, and unknown
// input ends as a general internal error, not as a failure.
struct ErrorKind {
  int code;
  const char* name;
};

// Maps several service names onto one platform code where the platform draws no distinction:
// EMAIL_NOT_FOUND and USER_NOT_FOUND both give 17011. Rows that share a code must also share the
// name, because nameOfCode goes back from the code and takes the first row it meets.
const std::map<std::string, ErrorKind>& serverErrors() {
  // Built once, on the first call, and the language makes that initialisation safe when several
  // threads arrive together. It lives until the program ends, so the returned reference and
  // iterators into it stay valid.
  static const std::map<std::string, ErrorKind> table = {
      {"INVALID_CUSTOM_TOKEN", {17000, "ERROR_INVALID_CUSTOM_TOKEN"}},
      {"FORBIDDEN_CLAIM", {17000, "ERROR_INVALID_CUSTOM_TOKEN"}},
      {"INVALID_CLAIMS", {17000, "ERROR_INVALID_CUSTOM_TOKEN"}},
      {"MISSING_IDENTIFIER", {17000, "ERROR_INVALID_CUSTOM_TOKEN"}},
      {"CREDENTIAL_MISMATCH", {17002, "ERROR_CUSTOM_TOKEN_MISMATCH"}},
      {"INVALID_IDP_RESPONSE", {17004, "ERROR_INVALID_CREDENTIAL"}},
      {"INVALID_LOGIN_CREDENTIALS", {17004, "ERROR_INVALID_CREDENTIAL"}},
      {"USER_DISABLED", {17005, "ERROR_USER_DISABLED"}},
      {"OPERATION_NOT_ALLOWED", {17006, "ERROR_OPERATION_NOT_ALLOWED"}},
      {"EMAIL_EXISTS", {17007, "ERROR_EMAIL_ALREADY_IN_USE"}},
      {"INVALID_EMAIL", {17008, "ERROR_INVALID_EMAIL"}},
      {"INVALID_PASSWORD", {17009, "ERROR_WRONG_PASSWORD"}},
      {"MISSING_PASSWORD", {17009, "ERROR_WRONG_PASSWORD"}},
      {"TOO_MANY_ATTEMPTS_TRY_LATER", {17010, "ERROR_TOO_MANY_REQUESTS"}},
      {"EMAIL_NOT_FOUND", {17011, "ERROR_USER_NOT_FOUND"}},
      {"USER_NOT_FOUND", {17011, "ERROR_USER_NOT_FOUND"}},
      {"CREDENTIAL_TOO_OLD_LOGIN_AGAIN", {17014, "ERROR_REQUIRES_RECENT_LOGIN"}},
      {"PROVIDER_ALREADY_LINKED", {17015, "ERROR_PROVIDER_ALREADY_LINKED"}},
      {"NO_SUCH_PROVIDER", {17016, "ERROR_NO_SUCH_PROVIDER"}},
      {"INVALID_ID_TOKEN", {17017, "ERROR_INVALID_USER_TOKEN"}},
      {"INVALID_REFRESH_TOKEN", {17017, "ERROR_INVALID_USER_TOKEN"}},
      {"MISSING_ID_TOKEN", {17017, "ERROR_INVALID_USER_TOKEN"}},
      {"TOKEN_EXPIRED", {17021, "ERROR_USER_TOKEN_EXPIRED"}},
      {"INVALID_API_KEY", {17023, "ERROR_INVALID_API_KEY"}},
      {"API_KEY_INVALID", {17023, "ERROR_INVALID_API_KEY"}},
      {"USER_MISMATCH", {17024, "ERROR_USER_MISMATCH"}},
      {"FEDERATED_USER_ID_ALREADY_LINKED", {17025, "ERROR_CREDENTIAL_ALREADY_IN_USE"}},
      {"PHONE_NUMBER_EXISTS", {17025, "ERROR_CREDENTIAL_ALREADY_IN_USE"}},
      {"WEAK_PASSWORD", {17026, "ERROR_WEAK_PASSWORD"}},
      {"EXPIRED_OOB_CODE", {17029, "ERROR_EXPIRED_ACTION_CODE"}},
      {"INVALID_OOB_CODE", {17030, "ERROR_INVALID_ACTION_CODE"}},
      {"MISSING_EMAIL", {17034, "ERROR_MISSING_EMAIL"}},
      {"MISSING_PHONE_NUMBER", {17041, "ERROR_MISSING_PHONE_NUMBER"}},
      {"INVALID_PHONE_NUMBER", {17042, "ERROR_INVALID_PHONE_NUMBER"}},
      {"MISSING_CODE", {17043, "ERROR_MISSING_VERIFICATION_CODE"}},
      {"INVALID_CODE", {17044, "ERROR_INVALID_VERIFICATION_CODE"}},
      {"MISSING_SESSION_INFO", {17045, "ERROR_MISSING_VERIFICATION_ID"}},
      {"INVALID_SESSION_INFO", {17046, "ERROR_INVALID_VERIFICATION_ID"}},
      {"SESSION_EXPIRED", {17051, "ERROR_SESSION_EXPIRED"}},
      {"INVALID_PENDING_TOKEN", {17081, "ERROR_INVALID_MULTI_FACTOR_SESSION"}},
      {"INVALID_MFA_PENDING_CREDENTIAL", {17081, "ERROR_INVALID_MULTI_FACTOR_SESSION"}},
      {"MFA_ENROLLMENT_NOT_FOUND", {17082, "ERROR_MULTI_FACTOR_INFO_NOT_FOUND"}},
      {"UNVERIFIED_EMAIL", {17084, "ERROR_UNVERIFIED_EMAIL"}},
      {"SECOND_FACTOR_EXISTS", {17085, "ERROR_SECOND_FACTOR_ALREADY_ENROLLED"}},
      {"MISSING_OR_INVALID_NONCE", {17094, "ERROR_MISSING_OR_INVALID_NONCE"}},
  };
  return table;
}

// The reverse of serverErrors, from code to name. The result is always a string literal, so
// callers need not copy it to keep it alive.
const char* nameOfCode(int code) {
  // These four codes have no row in serverErrors, so the search below could not find them; without
  // these lines they would be named as internal errors although they have descriptions of their
  // own.
  if (code == 17020) return "ERROR_NETWORK_REQUEST_FAILED";
  if (code == 17078) return "ERROR_SECOND_FACTOR_REQUIRED";
  if (code == 17012) return "ERROR_ACCOUNT_EXISTS_WITH_DIFFERENT_CREDENTIAL";
  if (code == 17058) return "ERROR_WEB_CONTEXT_CANCELLED";
  // A linear scan, since the map is keyed by message and not by code. It runs in alphabetical
  // order of the messages: for 17017, INVALID_ID_TOKEN is met before INVALID_REFRESH_TOKEN and
  // MISSING_ID_TOKEN, and all three carry the same name.
  for (const auto& [message, kind] : serverErrors()) {
    if (kind.code == code) return kind.name;
  }
  // Reached for 17999, the default code of AuthError, and for any number neither listed above nor
  // in the table.
  return "ERROR_INTERNAL_ERROR";
}

}  // namespace

// ---- Errors ----

std::string authErrorDescription(int code) {
  // Keyed by code alone, so every service name that maps to a code shows the same text. A code
  // added to serverErrors without a row here still works, but reads as an internal error.
  static const std::map<int, const char*> texts = {
      {17000, "The custom token format is incorrect. Please check the documentation."},
      {17002, "The custom token corresponds to a different audience."},
      {17004, "The supplied auth credential is malformed or has expired."},
      {17005, "The user account has been disabled by an administrator."},
      {17006, "The given sign-in provider is disabled for this Firebase project. Enable it in the Firebase console, "
              "under the sign-in method tab of the Auth section."},
      {17007, "The email address is already in use by another account."},
      {17008, "The email address is badly formatted."},
      {17009, "The password is invalid or the user does not have a password."},
      {17010, "We have blocked all requests from this device due to unusual activity. Try again later."},
      {17011, "There is no user record corresponding to this identifier. The user may have been deleted."},
      {17012, "An account already exists with the same email address but different sign-in credentials. Sign in "
              "using a provider associated with this email address."},
      {17014, "This operation is sensitive and requires recent authentication. Log in again before retrying this "
              "request."},
      {17015, "User can only be linked to one identity for the given provider."},
      {17016, "User was not linked to an account with the given provider."},
      {17017, "This user's credential isn't valid for this project. This can happen if the user's token has been "
              "tampered with, or if the user isn't for the project associated with this API key."},
      {17020, "Network error (such as timeout, interrupted connection or unreachable host) has occurred."},
      {17021, "The user's credential is no longer valid. The user must sign in again."},
      {17023, "An invalid API Key was supplied in the request."},
      {17024, "The supplied credentials do not correspond to the previously signed in user."},
      {17025, "This credential is already associated with a different user account."},
      {17026, "The password must be 6 characters long or more."},
      {17029, "The action code has expired."},
      {17030, "The action code is invalid. This can happen if the code is malformed, expired, or has already been "
              "used."},
      {17034, "An email address must be provided."},
      {17041, "To send verification codes, provide a phone number for the recipient."},
      {17042, "The format of the phone number provided is incorrect. Please enter the phone number in a format that "
              "can be parsed into E.164 format. E.164 phone numbers are written in the format [+][country code]"
              "[subscriber number including area code]."},
      {17043, "The phone auth credential was created with an empty verification code."},
      {17044, "The verification code from SMS/TOTP is invalid. Please check and enter the correct verification code "
              "again."},
      {17045, "The phone auth credential was created with an empty verification ID."},
      {17046, "The verification ID used to create the phone auth credential is invalid."},
      {17051, "The SMS code has expired. Please re-send the verification code to try again."},
      {17058, "The interaction was cancelled by the user."},
      {17078, "Please complete a second factor challenge to finish signing into this account."},
      {17081, "The multi-factor session is invalid."},
      {17082, "The multi-factor info is not found."},
      {17084, "The operation requires a verified email."},
      {17085, "The second factor is already enrolled on this account."},
      {17094, "The request does not contain a valid nonce. This can occur if the SHA-256 hash of the provided raw "
              "nonce does not match the hashed nonce in the ID token payload."},
  };
  // The table is const, so the lookup uses find; a code without a text, 17999 among them, gets the
  // general sentence.
  auto it = texts.find(code);
  return it != texts.end() ? it->second
                           : "An internal error has occurred, print and inspect the error details for more information.";
}

// Accepts any number and keeps it: a code without rows comes back unchanged, but with the internal
// error's name and text. The server message, email, credential and resolver stay empty for the
// caller to fill in.
AuthError AuthError::make(int code) {
  AuthError error;
  error.code = code;
  error.name = nameOfCode(code);
  error.description = authErrorDescription(code);
  return error;
}

AuthError AuthError::fromServerMessage(const std::string& message) {
  // Detail may follow the name after a space and a colon. In "WEAK_PASSWORD : ..." the separator
  // is found at 13, leaving "WEAK_PASSWORD". With no separator, find gives npos and substr keeps
  // the whole message. The space counts: "WEAK_PASSWORD: ..." would not be cut and would match no
  // row.
  const std::string name = message.substr(0, message.find(" :"));
  auto it = serverErrors().find(name);
  // The match is exact and case-sensitive. "EMAIL_EXISTS" becomes 17007, while an unlisted name or
  // an empty message becomes 17999.
  AuthError error = make(it != serverErrors().end() ? it->second.code : 17999);
  // make derived its name from the code alone; the matched row's own name takes precedence, which
  // matters only if rows sharing a code ever differ in name.
  if (it != serverErrors().end()) error.name = it->second.name;
  // Keeps the full message, detail included, so an error reduced to 17999 can still be told apart
  // from others.
  error.serverMessage = message;
  return error;
}

// ---- Credentials ----

std::shared_ptr<AuthCredential> AuthCredential::emailPassword(std::string email, std::string password) {
  // Nothing is checked here: an empty or malformed email or password is stored as given. The phone
  // and provider fields stay empty, and kind tells which group of fields is filled.
  auto c = std::make_shared<AuthCredential>();
  c->kind = Kind::Password;
  c->provider = "password";
  c->email = std::move(email);
  c->password = std::move(password);
  return c;
}

std::shared_ptr<AuthCredential> AuthCredential::phone(std::string verificationId, std::string code) {
  auto c = std::make_shared<AuthCredential>();
  c->kind = Kind::Phone;
  c->provider = "phone";
  // Both arguments are plain strings, so swapping the verification id and the code would compile
  // and go unnoticed here.
  c->verificationId = std::move(verificationId);
  c->code = std::move(code);
  return c;
}

std::shared_ptr<AuthCredential> AuthCredential::oauth(std::string providerId, std::string idToken,
                                                      std::string accessToken, std::string rawNonce) {
  auto c = std::make_shared<AuthCredential>();
  c->kind = Kind::Provider;
  // Unlike the other two kinds, the provider name comes from the caller, for example "google.com"
  // or "apple.com", and is stored unchecked.
  c->provider = std::move(providerId);
  c->idToken = std::move(idToken);
  c->accessToken = std::move(accessToken);
  // This is the raw nonce, not its hash; nonceMismatch compares its SHA-256 with what the identity
  // token carries. It is empty when the caller leaves it out.
  c->rawNonce = std::move(rawNonce);
  return c;
}

}  // namespace lumora::firebase
