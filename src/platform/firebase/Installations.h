// The installations client's notification, posted on the default notification
// centre when this installation's id changes.
#pragma once

namespace lumora::firebase {

inline constexpr const char* kInstallationIDDidChangeNotification = "FirebaseInstallationIDDidChangeNotification";

}  // namespace lumora::firebase
