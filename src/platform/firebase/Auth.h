// The authentication client as the launch and the plugin see it: the signed-in
// user (if any) and listeners for the sign-in state and the user's ID token.
//
// Auth::auth() is the shared client: by default the signing-in client of AuthClient.h
// (made on first use for the current app container); tests may set another. Listeners are called once soon after they are
// added (at a later turn of the main loop) and then at every change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace lumora::firebase {

// The details of an ID token: the claims and the provider that signed the user in.
struct IDTokenResult {
  std::string token;
  std::string signInProvider;
  Value claims = Value::object();
};

class User {
 public:
  virtual ~User() = default;
  virtual std::string uid() const = 0;
  // Completions of the token requests below run on the main thread.
  // Completions run on the main thread; `error` is set on failure.
  virtual void getIDToken(std::function<void(std::optional<std::string> token, std::optional<std::string> error)>) = 0;
  virtual void getIDTokenResult(
      std::function<void(std::optional<IDTokenResult> result, std::optional<std::string> error)>) = 0;
};

class Auth {
 public:
  using Listener = std::function<void(Auth& auth, std::shared_ptr<User> user)>;
  using ListenerHandle = std::uint64_t;

  virtual ~Auth() = default;

  static std::shared_ptr<Auth> auth();
  static void setAuth(std::shared_ptr<Auth> auth);

  virtual std::shared_ptr<User> currentUser() const = 0;
  virtual ListenerHandle addStateDidChangeListener(Listener listener) = 0;
  virtual ListenerHandle addIDTokenDidChangeListener(Listener listener) = 0;
  virtual void removeListener(ListenerHandle handle) = 0;
};

// A client with no way to sign in: it reports "signed out" to each new listener once.
class SignedOutAuth : public Auth, public std::enable_shared_from_this<SignedOutAuth> {
 public:
  std::shared_ptr<User> currentUser() const override { return nullptr; }
  ListenerHandle addStateDidChangeListener(Listener listener) override { return add(std::move(listener)); }
  ListenerHandle addIDTokenDidChangeListener(Listener listener) override { return add(std::move(listener)); }
  void removeListener(ListenerHandle handle) override;

 private:
  ListenerHandle add(Listener listener);
  std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::vector<std::pair<ListenerHandle, std::shared_ptr<Listener>>> listeners_;
};

}  // namespace lumora::firebase
