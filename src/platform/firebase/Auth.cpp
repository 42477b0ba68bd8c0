/*
 * Keeps the process-wide Auth client, made on first use unless one was set, and implements the
 * client without sign-in, which reports no user to a new listener at a later main-loop turn.
 */
#include "platform/firebase/Auth.h"

#include <algorithm>

#include "platform/firebase/AuthClient.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SharedSlot.h"

namespace lumora::firebase {

std::shared_ptr<Auth> Auth::auth() {
  std::lock_guard lock(SharedSlot<Auth>::mutex());
  auto& slot = SharedSlot<Auth>::instance();
  if (!slot) slot = AuthClient::make();
  return slot;
}

void Auth::setAuth(std::shared_ptr<Auth> auth) {
  std::lock_guard lock(SharedSlot<Auth>::mutex());
  SharedSlot<Auth>::instance() = std::move(auth);
}

Auth::ListenerHandle SignedOutAuth::add(Listener listener) {
  auto shared = std::make_shared<Listener>(std::move(listener));
  ListenerHandle handle;
  {
    std::lock_guard lock(mutex_);
    handle = next_++;
    listeners_.emplace_back(handle, shared);
  }
  // The queued call holds only weak references, so that removing the listener or dropping the
  // client before it runs frees the listener, and the call does nothing.
  std::weak_ptr<SignedOutAuth> weak = weak_from_this();
  std::weak_ptr<Listener> weakListener = shared;
  dispatch::mainAsync([weak, weakListener] {
    auto self = weak.lock();
    auto listener = weakListener.lock();
    if (self && listener && *listener) (*listener)(*self, nullptr);
  });
  return handle;
}

void SignedOutAuth::removeListener(ListenerHandle handle) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [handle](const auto& entry) { return entry.first == handle; });
}

}  // namespace lumora::firebase
