// The platform's call observer: lists the device's current calls and reports every
// change of a call to its delegate, on the queue the delegate was set with.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/uikit/Device.h"

namespace lumora {

class CallObserver;

class CallObserverDelegate {
 public:
  virtual ~CallObserverDelegate() = default;
  // A call changed; `call` is the call as it was right after that change.
  virtual void callObserver(CallObserver& observer, const Call& call) = 0;
};

// Where a delegate is called.
enum class DelegateQueue {
  Main,    // the main thread, at a later turn of the main loop
  Global,  // a worker of the global queue
};

class CallObserver : public std::enable_shared_from_this<CallObserver> {
  struct Passkey {};

 public:
  // Observes `device` (the process-wide one by default), which must outlive it.
  static std::shared_ptr<CallObserver> create(Device& device = Device::current());
  CallObserver(Passkey, Device& device);
  ~CallObserver();
  CallObserver(const CallObserver&) = delete;
  CallObserver& operator=(const CallObserver&) = delete;

  // The device's current calls, read at the moment of the call.
  std::vector<Call> calls() const;

  // The delegate is not owned. Changes made from now on reach it one at a time,
  // in the order they happened, on `queue`; null stops the reports. Changes that
  // are still on their way go to the delegate set when they arrive.
  void setDelegate(std::weak_ptr<CallObserverDelegate> delegate, DelegateQueue queue);

 private:
  void enqueue(const Call& call);
  void drain();

  Device& device_;
  std::uint64_t listenerToken_ = 0;
  mutable std::mutex mutex_;
  std::weak_ptr<CallObserverDelegate> delegate_;
  bool hasDelegate_ = false;
  DelegateQueue queue_ = DelegateQueue::Main;
  std::deque<Call> pending_;
  bool draining_ = false;
};

}  // namespace lumora
