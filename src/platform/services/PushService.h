// Remote notifications on the simulated device: the device token made once per
// device, registration (which can be made to fail once), and delivery of push
// payloads by the platform's rules:
//   - app in the foreground: the app delegate's receipt method runs, and a payload
//     with an alert goes to the notification centre, whose delegate decides how it
//     is presented;
//   - app in the background: an alert is delivered by the system (listed, shown),
//     and the receipt method runs only for a content-available payload.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/services/Notifications.h"

namespace lumora {

namespace ui {
class Application;
}

class PushService {
 public:
  static PushService& current();

  // Back to a new device: a new token is made at the next registration; no failure armed.
  void reset();

  // Makes `app`'s remote-notification registration go through this service.
  void install(ui::Application& app);
  // The 32-byte device token (made on first use).
  std::vector<std::uint8_t> deviceToken();
  // The next registration fails with an error instead of reporting the token.
  void failNextRegistration();

  // Delivers a remote notification; the payload must be a dictionary. An error text, or nothing.
  std::optional<std::string> deliver(const Value& payload);

  // The notification request the system makes for a payload's alert (nothing without one).
  static std::optional<NotificationRequest> requestForPayload(const Value& payload);
  // Whether "aps" carries content-available 1.
  static bool isContentAvailable(const Value& payload);

 private:
  void registerApplication(ui::Application& app);
  std::mutex mutex_;
  std::vector<std::uint8_t> token_;
  bool failNext_ = false;
};

}  // namespace lumora
