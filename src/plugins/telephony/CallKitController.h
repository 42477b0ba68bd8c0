// Turns the call observer's reports into call-state announcements: every change of
// a call yields at most four states ("dialing", "incoming", "connected",
// "disconnected"), each posted on the default notification centre as
// "myNotification" with the state name (a std::string) as object. Each step also
// writes one line to standard output. It knows nothing of who listens.
#pragma once

#include <memory>

#include "platform/services/CallObserver.h"

// Fixed text: observers subscribe by this name.
// The notification that carries a call state.
inline constexpr const char* kCallStateNotification = "myNotification";

class CallKitController : public lumora::CallObserverDelegate,
                          public std::enable_shared_from_this<CallKitController> {
  struct Passkey {};

 public:
  // Makes the controller the delegate of a new call observer of `device`, called
  // on the main queue.
  static std::shared_ptr<CallKitController> create(lumora::Device& device = lumora::Device::current());
  explicit CallKitController(Passkey) {}

  // A call changed (main thread).
  void callObserver(lumora::CallObserver& observer, const lumora::Call& call) override;

  // Set once a dialling outgoing call was announced: the next ringing change is
  // part of the same outgoing call and is not announced as incoming.
  bool isOutgoing() const { return isOutgoing_; }
  void setIsOutgoing(bool value) { isOutgoing_ = value; }

  const std::shared_ptr<lumora::CallObserver>& observer() const { return callObserver_; }

 private:
  std::shared_ptr<lumora::CallObserver> callObserver_;
  bool isOutgoing_ = false;
};
