/*
 * Carries call changes from the device's listener to the delegate through one pending queue.
 * enqueue runs inside the listener and starts a drain task unless one is already under way; drain
 * then works the queue off on the chosen dispatch queue. mutex_ guards the state the two share.
 */
#include "platform/services/CallObserver.h"

#include "platform/foundation/Dispatch.h"

namespace lumora {

std::shared_ptr<CallObserver> CallObserver::create(Device& device) {
  auto observer = std::make_shared<CallObserver>(Passkey{}, device);
  // The device keeps this listener, so a strong pointer here would keep the observer alive and its
  // destructor would not get to remove the listener.
  std::weak_ptr<CallObserver> weak = observer;
  observer->listenerToken_ = device.addCallListener([weak](const Call& call) {
    if (auto self = weak.lock()) self->enqueue(call);
  });
  return observer;
}

CallObserver::CallObserver(Passkey, Device& device) : device_(device) {}

CallObserver::~CallObserver() { device_.removeListener(listenerToken_); }

std::vector<Call> CallObserver::calls() const { return device_.calls(); }

void CallObserver::setDelegate(std::weak_ptr<CallObserverDelegate> delegate, DelegateQueue queue) {
  std::lock_guard lock(mutex_);
  hasDelegate_ = !delegate.expired();
  delegate_ = std::move(delegate);
  queue_ = queue;
}

void CallObserver::enqueue(const Call& call) {
  DelegateQueue queue;
  {
    std::lock_guard lock(mutex_);
    if (!hasDelegate_) return;
    pending_.push_back(call);
    if (draining_) return;
    draining_ = true;
    queue = queue_;
  }
  // One task at a time works the pending changes off, so they arrive in order
  // also on the global queue.
  std::weak_ptr<CallObserver> weak = weak_from_this();
  auto task = [weak] {
    if (auto self = weak.lock()) self->drain();
  };
  if (queue == DelegateQueue::Main) {
    dispatch::mainAsync(std::move(task));
  } else {
    dispatch::globalAsync(std::move(task));
  }
}

void CallObserver::drain() {
  for (;;) {
    Call call;
    std::shared_ptr<CallObserverDelegate> delegate;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) {
        // Cleared under the same lock that found the queue empty, so a change arriving next starts
        // a new task instead of waiting for one that has ended.
        draining_ = false;
        return;
      }
      call = std::move(pending_.front());
      pending_.pop_front();
      delegate = delegate_.lock();
    }
    // Called without mutex_, so the delegate may call setDelegate from here.
    if (delegate) delegate->callObserver(*this, call);
  }
}

}  // namespace lumora
