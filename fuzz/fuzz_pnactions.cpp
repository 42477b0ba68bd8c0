// Fuzz target "pnactions": the actionable-notification file (pn-actions.json) as
// the Firebase plugin reads it into notification categories. Besides not
// crashing: the categories written back as such a file read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/foundation/Log.h"
#include "platform/services/Notifications.h"
#include "plugins/firebase/FirebasePlugin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumora::LogCapture quiet;
  auto categories = FirebasePlugin::categoriesFromActionsJson(std::string(reinterpret_cast<const char*>(data), size));

  lumora::Value list = lumora::Value::array();
  for (const auto& category : categories) {
    lumora::Value actions = lumora::Value::array();
    for (const auto& action : category.actions) {
      actions.push_back({{"id", action.identifier},
                         {"title", action.title},
                         {"foreground", (action.options & lumora::NotificationActionOption::Foreground) != 0},
                         {"destructive", (action.options & lumora::NotificationActionOption::Destructive) != 0}});
    }
    list.push_back({{"category", category.identifier}, {"actions", actions}});
  }
  lumora::Value file{{"PushNotificationActions", list}};
  if (FirebasePlugin::categoriesFromActionsJson(file.dump()) != categories) std::abort();
  return 0;
}
