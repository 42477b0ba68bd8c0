// The sign-in sheet of the simulated device: "Sign in to <app> with <provider>". A
// provider sign-in (Google, Apple, Microsoft, Facebook, any OAuth provider) asks the
// person here; `lumora run` shows it as a dialog in the window, and
// `lumora sim signin approve|cancel [--email E] [--name N]` answers it. On approval the
// identity service issues the provider's identity token for that person.
//
// Also here: the OAuth provider object of the sign-in flows and the Apple ID request
// of Sign in with Apple, both answered through the sheet.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/firebase/AuthClient.h"

namespace lumora::firebase {

struct ConsentRequest {
  std::string appName;
  std::string providerId;    // "google.com"
  std::string providerName;  // "Google"
  std::map<std::string, std::string> customParameters;
  std::vector<std::string> scopes;
  // "Sign in to <app> with <provider>"
  std::string title() const;
};

struct ConsentAnswer {
  bool approved = false;
  std::string email, name;  // empty: the device owner's
};

class AuthConsent {
 public:
  static AuthConsent& shared();
  static constexpr const char* kDefaultEmail = "owner@lumora.test";
  static constexpr const char* kDefaultName = "Lumora Owner";

  // Asks the person; `completion` runs on the main thread once answered. A question
  // still open is cancelled by a new one.
  void ask(ConsentRequest request, std::function<void(ConsentAnswer)> completion);
  std::optional<ConsentRequest> current() const;
  // Answers the open question; false when none is open.
  bool answer(ConsentAnswer answer);
  // The window's dialog: shown with a question, hidden when it is answered.
  void setPresenter(std::function<void(const ConsentRequest&)> show, std::function<void()> hide);
  // Every question asked so far (tests).
  std::vector<ConsentRequest> history() const;
  void reset();

  // The Google account's disconnection fails next time (the device can make it fail).
  void failNextGoogleDisconnect(bool fail);
  bool takeGoogleDisconnectFailure();

 private:
  mutable std::mutex mutex_;
  std::optional<ConsentRequest> current_;
  std::function<void(ConsentAnswer)> completion_;
  std::function<void(const ConsentRequest&)> show_;
  std::function<void()> hide_;
  std::vector<ConsentRequest> history_;
  bool failDisconnect_ = false;
};

// The display name of a provider id ("microsoft.com" -> "Microsoft").
std::string providerDisplayName(const std::string& providerId);
// The app's name as the sheet shows it.
std::string consentAppName();

// A provider identity for an approved sheet: its identity token from the identity
// service (the same key signs it on every backend). `nonce` goes into Apple's token.
Expected<std::string> providerIdentityToken(const std::string& providerId, const ConsentAnswer& answer,
                                            const std::string& nonce = {});

// An OAuth provider of the sign-in flows (Microsoft, Yahoo, ...).
class OAuthProvider {
 public:
  explicit OAuthProvider(std::string providerId) : providerId_(std::move(providerId)) {}
  const std::string& providerId() const { return providerId_; }
  std::map<std::string, std::string> customParameters;
  std::vector<std::string> scopes;
  // Asks the person on the sheet; a credential when approved, error 17058 (web
  // context cancelled) when not. Completion on the main thread.
  void getCredential(std::function<void(std::shared_ptr<AuthCredential>, std::optional<AuthError>)> completion);

 private:
  std::string providerId_;
};

// Sign in with Apple's request: full name and e-mail scopes and the hashed nonce.
struct AppleIDCredential {
  std::optional<std::string> identityToken;  // the token's bytes
  std::string email, givenName, familyName;
  bool hasFullName = false;
};

class AppleSignIn {
 public:
  // Asks on the sheet; completion on the main thread with the credential or an error text.
  static void perform(const std::string& hashedNonce,
                      std::function<void(std::optional<AppleIDCredential>, std::optional<std::string> error)> completion);
};

}  // namespace lumora::firebase
