// Call-state events for script.
//
//   on [state]: state is "dialing", "incoming", "connected" or "disconnected".
//     No answer now; every later occurrence of that state sends OK with the
//     state name and keep-callback to this command's callback id, until another
//     `on` for the same state takes over. Other names are ignored.
//
// The first `on` (whatever its argument) creates the CallKitController and starts
// listening to its "myNotification" announcements.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bridge/LMRPlugin.h"
#include "plugins/telephony/CallKitController.h"

class LMRCallObserver : public LMRPlugin {
 public:
  ~LMRCallObserver() override;

  void on(const LMRInvokedUrlCommand& command);

  // Handler of "myNotification": sends the state to the callback registered for it.
  void catchNotificationWithNotification(const lumora::Notification& notification);

  const std::shared_ptr<CallKitController>& callObserver() const { return callObserver_; }

 private:
  std::shared_ptr<CallKitController> callObserver_;
  std::uint64_t notificationToken_ = 0;
  // Absent until an `on` registers the state.
  std::optional<std::string> dialingCallbackId_;
  std::optional<std::string> incommingCallbackId_;
  std::optional<std::string> connectedCallbackId_;
  std::optional<std::string> disconnectedCallbackId_;
};
