/*
 * Puts a Google sign-in to the person through the device's consent sheet and remembers the account
 * that came of it. signIn hands AuthConsent a request; the answer arrives later in a callback,
 * which turns an approval into a token, stores the result in user_ and then reports it. The
 * process-wide client lives in a slot with a mutex of its own, while mutex_ guards the client id
 * and the account of one instance.
 */
#include "platform/firebase/GoogleSignIn.h"

#include "platform/firebase/AuthConsent.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SecureRandom.h"
#include "platform/foundation/SharedSlot.h"

namespace lumora::firebase {

std::shared_ptr<GoogleSignIn> GoogleSignIn::sharedInstance() {
  std::lock_guard lock(SharedSlot<GoogleSignIn>::mutex());
  auto& slot = SharedSlot<GoogleSignIn>::instance();
  if (!slot) slot = std::make_shared<GoogleSignIn>();
  return slot;
}

void GoogleSignIn::setSharedInstance(std::shared_ptr<GoogleSignIn> client) {
  std::lock_guard lock(SharedSlot<GoogleSignIn>::mutex());
  SharedSlot<GoogleSignIn>::instance() = std::move(client);
}

void GoogleSignIn::setClientID(std::string clientID) {
  std::lock_guard lock(mutex_);
  clientID_ = std::move(clientID);
}

std::string GoogleSignIn::clientID() const {
  std::lock_guard lock(mutex_);
  return clientID_;
}

std::optional<GoogleSignInResult> GoogleSignIn::currentUser() const {
  std::lock_guard lock(mutex_);
  return user_;
}

void GoogleSignIn::signIn(
    std::function<void(std::optional<GoogleSignInResult>, std::optional<std::string> error)> completion) {
  // Stays empty when this object is not the one in the shared slot. The callback's lock() then
  // yields nothing, so the completion still gets the result but user_ is left as it was.
  std::weak_ptr<GoogleSignIn> weak;
  {
    std::lock_guard lock(SharedSlot<GoogleSignIn>::mutex());
    auto& slot = SharedSlot<GoogleSignIn>::instance();
    if (slot.get() == this) weak = slot;
  }
  ConsentRequest request{consentAppName(), "google.com", "Google", {}, {"openid", "email", "profile"}};
  AuthConsent::shared().ask(std::move(request), [weak, completion](ConsentAnswer answer) {
    if (!answer.approved) return completion(std::nullopt, "The user canceled the sign-in flow.");
    auto token = providerIdentityToken("google.com", answer);
    if (!token) return completion(std::nullopt, token.error().message);
    auto random = secureRandomBytes(24);
    GoogleSignInResult result{*token, "ya29.lumora-" + std::to_string(random ? (*random)[0] * 256 + (*random)[1] : 0),
                              answer.email, answer.name};
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex_);
      self->user_ = result;
    }
    completion(std::move(result), std::nullopt);
  });
}

void GoogleSignIn::disconnect(std::function<void(std::optional<std::string> error)> completion) {
  // Taken before mutex_ is locked; on a failure user_ is kept, so currentUser still answers the
  // account.
  const bool fail = AuthConsent::shared().takeGoogleDisconnectFailure();
  if (!fail) {
    std::lock_guard lock(mutex_);
    user_.reset();
  }
  dispatch::mainAsync([completion, fail] {
    completion(fail ? std::optional<std::string>("The operation couldn't be completed. (Google disconnection failed)")
                    : std::nullopt);
  });
}

}  // namespace lumora::firebase
