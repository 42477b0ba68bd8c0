/*
 * Routes call states from the notification centre to script. The on action lazily sets up the
 * source and the subscription, then files its callback id under the requested state. Each
 * notification later picks the id by state name and sends a result that leaves the callback open.
 */
#include "plugins/telephony/LMRCallObserver.h"

LMR_REGISTER_PLUGIN(LMRCallObserver) { actions.add("on", &LMRCallObserver::on); }

LMRCallObserver::~LMRCallObserver() {
  // A token of 0 means that on never ran, so there is nothing to remove.
  if (notificationToken_) lumora::NotificationCenter::defaultCenter().removeObserver(notificationToken_);
}

void LMRCallObserver::on(const LMRInvokedUrlCommand& command) {
  // Runs once per plugin; a second subscription would deliver every state twice.
  if (!callObserver_) {
    callObserver_ = CallKitController::create();
    // The notification centre keeps the closure, so a strong pointer would keep the plugin alive
    // and its destructor, which unsubscribes, would not run.
    std::weak_ptr<LMRPlugin> weak = weak_from_this();
    notificationToken_ = lumora::NotificationCenter::defaultCenter().addObserver(
        this, kCallStateNotification, nullptr, [weak](const lumora::Notification& notification) {
          if (auto self = std::static_pointer_cast<LMRCallObserver>(weak.lock())) {
            self->catchNotificationWithNotification(notification);
          }
        });
  }

  lumora::Value state = command.argumentAtIndex(0);
  if (!state.is_string()) return;
  const auto& name = state.get_ref<const std::string&>();
  if (name == "dialing") {
    dialingCallbackId_ = command.callbackId();
  } else if (name == "incoming") {
    incommingCallbackId_ = command.callbackId();
  } else if (name == "connected") {
    connectedCallbackId_ = command.callbackId();
  } else if (name == "disconnected") {
    disconnectedCallbackId_ = command.callbackId();
  }
}

void LMRCallObserver::catchNotificationWithNotification(const lumora::Notification& notification) {
  const std::string* object = notification.objectAs<std::string>();
  // A notification without a string object becomes an empty state, which matches no name and is
  // dropped below.
  const std::string state = object ? *object : std::string();

  // A pointer to the optional separates two cases: null for an unknown state, and an empty
  // optional for a known state without a registration.
  const std::optional<std::string>* callbackId = nullptr;
  if (state == "dialing") {
    callbackId = &dialingCallbackId_;
  } else if (state == "incoming") {
    callbackId = &incommingCallbackId_;
  } else if (state == "connected") {
    callbackId = &connectedCallbackId_;
  } else if (state == "disconnected") {
    callbackId = &disconnectedCallbackId_;
  }
  if (!callbackId) return;

  auto result = LMRPluginResult::messageAsString(LMRCommandStatusOK, state);
  result->setKeepCallback(true);
  // A state nobody registered goes out without a callback id, which the command
  // delegate refuses and logs.
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, *callbackId);
}
