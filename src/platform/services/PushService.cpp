/*
 * Plays the push service for the simulated device. install() routes the app's registration to
 * registerApplication(), which answers on the main thread at a later turn with the device token or
 * an error. deliver() is a separate path that needs no token: it turns a JSON payload into calls
 * to the app and the notification centre, in an order that depends on the app's state. The mutex
 * guards the token and the armed failure.
 */
#include "platform/services/PushService.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SecureRandom.h"
#include "platform/uikit/Application.h"

namespace lumora {

PushService& PushService::current() {
  static PushService service;
  return service;
}

void PushService::reset() {
  std::lock_guard lock(mutex_);
  token_.clear();
  failNext_ = false;
}

std::vector<std::uint8_t> PushService::deviceToken() {
  std::lock_guard lock(mutex_);
  if (token_.empty()) {
    auto bytes = secureRandomBytes(32);
    // If no random bytes come back, token_ stays empty: the caller gets an empty token, which
    // registration reports as an error, and the next call tries again.
    if (bytes) token_ = std::move(*bytes);
  }
  return token_;
}

void PushService::failNextRegistration() {
  std::lock_guard lock(mutex_);
  failNext_ = true;
}

void PushService::install(ui::Application& app) {
  app.setRemoteNotificationRegistrar([this](ui::Application& application) { registerApplication(application); });
}

void PushService::registerApplication(ui::Application& app) {
  bool fail;
  {
    // Reading and clearing under one lock makes an armed failure count for a single registration.
    // The lock must end before deviceToken(), which takes the same non-recursive mutex.
    std::lock_guard lock(mutex_);
    fail = failNext_;
    failNext_ = false;
  }
  auto token = fail ? std::vector<std::uint8_t>() : deviceToken();
  // The system answers at a later turn, as it does after reaching its push service.
  dispatch::mainAsync([&app, fail, token] {
    if (fail || token.empty()) {
      app.receiveRegistrationError("The device could not register for remote notifications");
    } else {
      app.receiveDeviceToken(token);
    }
  });
}

bool PushService::isContentAvailable(const Value& payload) {
  if (!payload.is_object()) return false;
  auto aps = payload.find("aps");
  if (aps == payload.end() || !aps->is_object()) return false;
  auto flag = aps->find("content-available");
  // Compared as a double, so 1 and 1.0 both count; a JSON true is not a number and does not.
  return flag != aps->end() && flag->is_number() && flag->get<double>() == 1;
}

std::optional<NotificationRequest> PushService::requestForPayload(const Value& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto aps = payload.find("aps");
  if (aps == payload.end() || !aps->is_object()) return std::nullopt;
  auto alert = aps->find("alert");
  if (alert == aps->end()) return std::nullopt;
  NotificationRequest request;
  request.trigger.kind = NotificationTriggerKind::Push;
  // An alert that is neither text nor an object still makes a request, with title and body left
  // empty.
  if (alert->is_string()) {
    request.content.body = alert->get<std::string>();
  } else if (alert->is_object()) {
    request.content.title = stringOr(*alert, "title");
    request.content.body = stringOr(*alert, "body");
  }
  if (auto sound = aps->find("sound"); sound != aps->end() && sound->is_string()) {
    request.content.sound = sound->get<std::string>();
  }
  if (auto badge = aps->find("badge"); badge != aps->end() && badge->is_number()) {
    request.content.badge = badge->get<std::int64_t>();
  }
  request.content.categoryIdentifier = stringOr(*aps, "category");
  request.content.userInfo = payload;
  request.identifier = stringOr(payload, "gcm.message_id");
  return request;
}

std::optional<std::string> PushService::deliver(const Value& payload) {
  if (!payload.is_object()) return "the payload must be a JSON object";
  auto& app = ui::Application::sharedApplication();
  auto request = requestForPayload(payload);
  if (app.applicationState() != ui::ApplicationState::Background) {
    app.receiveRemoteNotification(payload);
    if (request) UserNotificationCenter::current().deliver(std::move(*request));
  } else {
    // A payload of {"aps":{"content-available":1}} has no alert, so `request` is empty and only
    // the app's receipt method runs. An alert without the flag does the reverse.
    if (request) UserNotificationCenter::current().deliver(std::move(*request));
    if (isContentAvailable(payload)) app.receiveRemoteNotification(payload);
  }
  return std::nullopt;
}

}  // namespace lumora
