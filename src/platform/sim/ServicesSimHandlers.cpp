#include "platform/sim/ServicesSimHandlers.h"

#include "platform/firebase/Analytics.h"
#include "platform/firebase/RemoteConfig.h"

namespace lumora {
namespace {

SimResult remoteConfigCommand(const Value& request) {
  auto backend = std::dynamic_pointer_cast<firebase::LocalRemoteConfigBackend>(firebase::RemoteConfigBackend::shared());
  if (!backend) return SimResult::failure("the app's remote configuration does not come from a local template");
  const std::string action = stringOr(request, "action");
  if (action == "set") {
    auto key = request.find("key");
    auto value = request.find("value");
    // The end() tests come before the type tests because an end iterator must not be dereferenced.
    // An empty value is accepted, an empty key is not.
    if (key == request.end() || !key->is_string() || key->get<std::string>().empty() || value == request.end() ||
        !value->is_string()) {
      return SimResult::failure("remote-config set needs a \"key\" and a \"value\" text");
    }
    backend->setParameter(key->get<std::string>(), value->get<std::string>());
    return SimResult::success();
  }
  if (action == "publish") {
    auto templateJson = request.find("template");
    if (templateJson == request.end()) return SimResult::failure("remote-config publish needs a \"template\"");
    if (auto error = backend->publish(*templateJson)) return SimResult::failure("not a template: " + *error);
    return SimResult::success({{"parameters", backend->parameters().size()}});
  }
  return SimResult::failure("\"action\" must be set or publish");
}

SimResult analyticsCommand(const Value& request) {
  auto analytics = std::dynamic_pointer_cast<firebase::LocalAnalytics>(firebase::Analytics::analytics());
  if (!analytics) return SimResult::failure("the app's analytics reporter keeps no events");
  std::uint64_t after = 0;
  if (auto it = request.find("after"); it != request.end()) {
    // Negative numbers, fractions and texts are refused here, so the conversion below cannot wrap
    // around.
    if (!it->is_number_unsigned()) return SimResult::failure("\"after\" must be an event's sequence number");
    after = it->get<std::uint64_t>();
  }
  Value events = Value::array();
  // Starts at the caller's own position, so an empty result hands the same number back. With after
  // at 5, events 6 and 7 give a last of 7, and no events give 5. This relies on the events coming
  // in ascending sequence.
  std::uint64_t last = after;
  for (const auto& event : analytics->eventsAfter(after)) {
    Value entry = event.record;
    entry["sequence"] = event.sequence;
    events.push_back(std::move(entry));
    last = event.sequence;
  }
  return SimResult::success({{"events", std::move(events)}, {"last", last}});
}

}  // namespace

void addServicesSimHandlers(SimServer& server) {
  server.setHandler("remote-config", remoteConfigCommand);
  server.setHandler("analytics", analyticsCommand);
}

}  // namespace lumora
