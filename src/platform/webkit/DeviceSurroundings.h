// What a page sees of the device it runs on. On the simulated phone a web view
// shows its pages the phone: the iPhone's user agent with the simulated system
// version, "iPhone" as navigator.platform, the profile's screen and scale, five
// touch points, a coarse pointer without hover (also in style sheets' media),
// touch events from the pointer, the screen's orientation and, for pages that ask
// for viewport-fit=cover, the web view's safe-area insets in env(safe-area-inset-*).
// With Device::desktopWebView() pages see the plain desktop web view instead.
//
// WebKitGTK sets the user agent and the widget's size itself; the rest comes from
// one user script that the web view adds for every frame, run at the start of each
// document before the page's own scripts; it rewrites style sheets and inline
// styles through the CSSOM where WebKitGTK has no setting (see docs/DESIGN.md).
#pragma once

#include <string>
#include <string_view>

#include "platform/uikit/Screen.h"

namespace lumora::webkit {

// Fixed text: the phone's user agent without the application name; web
// applications and servers pick their look and content from it.
inline constexpr const char* kPhoneUserAgentFormat =
    "Mozilla/5.0 (iPhone; CPU iPhone OS {} like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko)";

struct DeviceSurroundings {
  bool phone = true;            // false: the plain desktop web view
  std::string systemVersion;    // "17.5"
  ui::Size screen;              // portrait, in points
  double scale = 2;
  ui::InterfaceOrientation orientation = ui::InterfaceOrientation::Portrait;
  // What env(safe-area-inset-*) gives a page that asks for viewport-fit=cover: the
  // web view's own safe-area insets (the screen's and the status bar's, where the
  // web view lies under them).
  ui::EdgeInsets safeAreaInsets;
  // Marks the updates of one web view's pages (random, per web view).
  std::string token;

  // The simulated device's surroundings now.
  static DeviceSurroundings current();
};

// The phone's user agent for a system version ("17.5" gives "... iPhone OS 17_5 ...").
std::string phoneUserAgent(std::string_view systemVersion);

// The angle script sees for an interface orientation (window.orientation's value:
// 0, 90, -90 or 180) and screen.orientation's type.
int orientationAngle(ui::InterfaceOrientation orientation);
std::string orientationType(ui::InterfaceOrientation orientation);

// The user script that gives a document the phone's surroundings.
std::string surroundingsScript(const DeviceSurroundings& surroundings);
// A script for the page already shown: the new surroundings (after a rotation, or
// new safe-area insets), with "orientationchange" and screen.orientation's "change"
// when the angle changed.
std::string surroundingsUpdateScript(const DeviceSurroundings& surroundings);

}  // namespace lumora::webkit
