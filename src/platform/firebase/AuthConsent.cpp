/*
 * Puts one sign-in question at a time to the person and turns the reply into a provider
 * credential. A provider flow builds a request and passes it to AuthConsent::ask, which stores it
 * and posts the presenter; answer takes it out again and posts the completion, which fetches an
 * identity token from the embedded service. Question, presenter and history share one mutex, and
 * callbacks are posted to the main queue, so they can call back in without holding it. The
 * presenter has to be set before ask, since a question already open is not shown to a later one.
 */
#include "platform/firebase/AuthConsent.h"

#include "platform/firebase/IdentityService.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SecureRandom.h"

namespace lumora::firebase {

std::string ConsentRequest::title() const { return "Sign in to " + appName + " with " + providerName; }

AuthConsent& AuthConsent::shared() {
  static AuthConsent consent;
  return consent;
}

void AuthConsent::ask(ConsentRequest request, std::function<void(ConsentAnswer)> completion) {
  std::function<void(ConsentAnswer)> cancelled;
  std::function<void(const ConsentRequest&)> show;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the same lock that stores the new one, so a completion cannot be both
    // cancelled and answered.
    cancelled = std::move(completion_);
    current_ = request;
    completion_ = std::move(completion);
    history_.push_back(request);
    show = show_;
  }
  // A default ConsentAnswer is not approved, which the flows read as a cancellation. It is posted
  // before show, so the old flow ends before the new question appears.
  if (cancelled) dispatch::mainAsync([cancelled] { cancelled(ConsentAnswer{}); });
  if (show) dispatch::mainAsync([show, request] { show(request); });
}

std::optional<ConsentRequest> AuthConsent::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

bool AuthConsent::answer(ConsentAnswer answer) {
  std::function<void(ConsentAnswer)> completion;
  std::function<void()> hide;
  {
    std::lock_guard lock(mutex_);
    // The stored question decides: of two answers the second finds none and gets false.
    if (!current_) return false;
    current_.reset();
    completion = std::move(completion_);
    // A moved-from function has no defined content, so it is cleared explicitly; otherwise the
    // next ask might find something to cancel.
    completion_ = nullptr;
    hide = hide_;
  }
  // Each gap is filled separately and only on approval: an answer with just a name keeps it and
  // takes kDefaultEmail.
  if (answer.approved && answer.email.empty()) answer.email = kDefaultEmail;
  if (answer.approved && answer.name.empty()) answer.name = kDefaultName;
  dispatch::mainAsync([completion, hide, answer] {
    // The dialog goes first, so a completion that asks a new question does not have that one
    // hidden.
    if (hide) hide();
    if (completion) completion(answer);
  });
  return true;
}

void AuthConsent::setPresenter(std::function<void(const ConsentRequest&)> show, std::function<void()> hide) {
  std::lock_guard lock(mutex_);
  show_ = std::move(show);
  hide_ = std::move(hide);
}

std::vector<ConsentRequest> AuthConsent::history() const {
  std::lock_guard lock(mutex_);
  return history_;
}

// Drops an open question without calling its completion; the presenter stays set.
void AuthConsent::reset() {
  std::lock_guard lock(mutex_);
  current_.reset();
  completion_ = nullptr;
  history_.clear();
  failDisconnect_ = false;
}

void AuthConsent::failNextGoogleDisconnect(bool fail) {
  std::lock_guard lock(mutex_);
  failDisconnect_ = fail;
}

bool AuthConsent::takeGoogleDisconnectFailure() {
  std::lock_guard lock(mutex_);
  // Read and cleared in one locked step, so a requested failure is used up by the first taker.
  return std::exchange(failDisconnect_, false);
}

std::string providerDisplayName(const std::string& providerId) {
  static const std::map<std::string, std::string> names = {
      {"google.com", "Google"},     {"apple.com", "Apple"},   {"microsoft.com", "Microsoft"},
      {"facebook.com", "Facebook"}, {"yahoo.com", "Yahoo"},  {"github.com", "GitHub"},
      {"twitter.com", "Twitter"}};
  auto it = names.find(providerId);
  // An id outside the table is shown as it is.
  return it != names.end() ? it->second : providerId;
}

std::string consentAppName() {
  if (auto bundle = Bundle::mainBundle()) {
    // Tried in this order; a value that is no string or is empty falls through to the next key.
    for (const char* key : {"CFBundleDisplayName", "CFBundleName", "CFBundleIdentifier"}) {
      auto value = bundle->objectForInfoDictionaryKey(key);
      if (value.is_string() && !value.get<std::string>().empty()) return value.get<std::string>();
    }
  }
  return "this app";
}

Expected<std::string> providerIdentityToken(const std::string& providerId, const ConsentAnswer& answer,
                                            const std::string& nonce) {
  // Fails with code 2 when the current Auth is not an AuthClient, the type that has the embedded
  // service.
  auto client = std::dynamic_pointer_cast<AuthClient>(Auth::auth());
  if (!client) return Failure{2, "the authentication client cannot issue provider tokens"};
  auto service = client->embeddedService();
  if (!service) return service.error();
  return (*service)->issueProviderToken(providerId, answer.email, answer.name, nonce);
}

void OAuthProvider::getCredential(
    std::function<void(std::shared_ptr<AuthCredential>, std::optional<AuthError>)> completion) {
  ConsentRequest request{consentAppName(), providerId_, providerDisplayName(providerId_), customParameters, scopes};
  // Copied for the lambda, so the provider object may be gone by the time the sheet is answered.
  const std::string providerId = providerId_;
  AuthConsent::shared().ask(std::move(request), [providerId, completion](ConsentAnswer answer) {
    if (!answer.approved) {
      // Keeps the code 17058 but replaces name and text with those of a cancelled web sign-in.
      AuthError error = AuthError::make(17058);
      error.name = "ERROR_WEB_CONTEXT_CANCELLED";
      error.description = "The interaction was cancelled by the user.";
      return completion(nullptr, std::move(error));
    }
    auto token = providerIdentityToken(providerId, answer);
    if (!token) return completion(nullptr, AuthError::make(17999));
    completion(AuthCredential::oauth(providerId, *token), std::nullopt);
  });
}

void AppleSignIn::perform(
    const std::string& hashedNonce,
    std::function<void(std::optional<AppleIDCredential>, std::optional<std::string> error)> completion) {
  ConsentRequest request{consentAppName(), "apple.com", "Apple", {}, {"name", "email"}};
  AuthConsent::shared().ask(std::move(request), [hashedNonce, completion](ConsentAnswer answer) {
    if (!answer.approved) return completion(std::nullopt, "The operation couldn't be completed. (Canceled)");
    auto token = providerIdentityToken("apple.com", answer, hashedNonce);
    if (!token) return completion(std::nullopt, token.error().message);
    AppleIDCredential credential;
    credential.identityToken = *token;
    credential.email = answer.email;
    // Splits at the first space: "Lumora Owner" gives "Lumora" and "Owner". Without a space, find
    // returns npos, substr takes the whole name as givenName, and familyName stays empty.
    const auto space = answer.name.find(' ');
    credential.hasFullName = !answer.name.empty();
    credential.givenName = answer.name.substr(0, space);
    if (space != std::string::npos) credential.familyName = answer.name.substr(space + 1);
    completion(std::move(credential), std::nullopt);
  });
}

}  // namespace lumora::firebase
