/*
 * Plays the part of the push service and of the person handling notifications. Payloads go to
 * PushService, while listing, tapping, opening settings and answering the permission question go
 * to UserNotificationCenter. Two further commands arm a registration failure and rotate the
 * messaging token. Errors returned by these services are passed on as the command's failure text.
 */
#include "platform/sim/PushSimHandlers.h"

#include "platform/firebase/Messaging.h"
#include "platform/services/Notifications.h"
#include "platform/services/PushService.h"

namespace lumora {
namespace {

SimResult notificationsCommand(const Value& request) {
  auto& center = UserNotificationCenter::current();
  const std::string action = stringOr(request, "action");
  if (action == "list") {
    Value list = Value::array();
    for (const auto& n : center.deliveredNotifications()) {
      list.push_back({{"id", n.id},
                      {"title", n.request.content.title},
                      {"body", n.request.content.body},
                      {"category", n.request.content.categoryIdentifier}});
    }
    return SimResult::success({{"notifications", std::move(list)}});
  }
  if (action == "tap") {
    const std::string id = stringOr(request, "id");
    if (id.empty()) return SimResult::failure("notifications tap needs an \"id\"");
    if (auto error = center.tap(id, stringOr(request, "actionId"))) return SimResult::failure(*error);
    return SimResult::success({{"id", id}});
  }
  if (action == "settings") {
    center.openSettings();
    return SimResult::success();
  }
  if (action == "answer") {
    const std::string answer = stringOr(request, "answer");
    if (answer != "allow" && answer != "deny") return SimResult::failure("\"answer\" must be allow or deny");
    // A false result means no permission question was open, so the answer had no effect and the
    // command fails.
    if (!center.answerAuthorization(answer == "allow")) {
      return SimResult::failure("the app is not asking for notification permission");
    }
    return SimResult::success({{"answer", answer}});
  }
  return SimResult::failure("\"action\" must be list, tap, settings or answer");
}

}  // namespace

void addPushSimHandlers(SimServer& server) {
  server.setHandler("push", [](const Value& request) {
    auto payload = request.find("payload");
    if (payload == request.end() || !payload->is_object()) {
      return SimResult::failure("push needs a \"payload\" object");
    }
    // One delivery when "repeat" is absent. With zero or a negative number the loop body does not
    // run and the command still succeeds.
    const auto repeat = request.value("repeat", 1);
    for (int i = 0; i < repeat; ++i) {
      // Stops at the first error without undoing earlier deliveries: with a repeat of 3 and an
      // error on the second, one push has been delivered and the third is not tried.
      if (auto error = PushService::current().deliver(*payload)) return SimResult::failure(*error);
    }
    return SimResult::success();
  });
  server.setHandler("notifications", notificationsCommand);
  server.setHandler("push-registration", [](const Value& request) {
    if (stringOr(request, "action") != "fail") return SimResult::failure("\"action\" must be fail");
    PushService::current().failNextRegistration();
    return SimResult::success();
  });
  server.setHandler("messaging", [](const Value& request) {
    if (stringOr(request, "action") != "rotate-token") return SimResult::failure("\"action\" must be rotate-token");
    // Rotation exists only on the local messaging client; with another client the cast gives null
    // and the command reports that.
    auto local = std::dynamic_pointer_cast<firebase::LocalMessaging>(firebase::Messaging::messaging());
    if (!local) return SimResult::failure("the app's messaging client cannot rotate its token");
    local->rotateToken();
    return SimResult::success();
  });
}

}  // namespace lumora
