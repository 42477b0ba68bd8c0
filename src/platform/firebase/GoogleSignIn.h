// The Google-account sign-in client: the URL hand-over of the plugin, and the sign-in
// itself, which asks the person on the device's sign-in sheet (AuthConsent.h) and
// answers the account's ID token and access token.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/URL.h"

namespace lumora::firebase {

struct GoogleSignInResult {
  std::string idToken, accessToken, email, name;
};

class GoogleSignIn {
 public:
  virtual ~GoogleSignIn() = default;
  // The shared client.
  static std::shared_ptr<GoogleSignIn> sharedInstance();
  static void setSharedInstance(std::shared_ptr<GoogleSignIn> client);
  // A URL opened in the app; true when it belonged to a sign-in under way.
  virtual bool handleURL(const URL& url) { return false; }

  // The client id of the app's Firebase options.
  void setClientID(std::string clientID);
  std::string clientID() const;
  // Asks the person; completion on the main thread with the result or an error text
  // ("The user canceled the sign-in flow." when they cancel).
  virtual void signIn(std::function<void(std::optional<GoogleSignInResult>, std::optional<std::string> error)> completion);
  // The signed-in Google account, if any.
  std::optional<GoogleSignInResult> currentUser() const;
  // Forgets the account; completion on the main thread with an error text when it fails.
  virtual void disconnect(std::function<void(std::optional<std::string> error)> completion);

 protected:
  mutable std::mutex mutex_;
  std::string clientID_;
  std::optional<GoogleSignInResult> user_;
};

}  // namespace lumora::firebase
