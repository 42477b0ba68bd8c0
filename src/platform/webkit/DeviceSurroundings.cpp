#include "platform/webkit/DeviceSurroundings.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/foundation/Value.h"
#include "platform/uikit/Device.h"

// The script itself (js/embedded/device-surroundings.js), embedded at build time.
#include "embedded/device-surroundings.js.h"

namespace lumora::webkit {
namespace {

Value surroundingsValue(const DeviceSurroundings& s) {
  return Value{{"width", s.screen.width},
               {"height", s.screen.height},
               {"scale", s.scale},
               {"angle", orientationAngle(s.orientation)},
               {"type", orientationType(s.orientation)},
               {"insets", Value{{"top", s.safeAreaInsets.top},
                                {"left", s.safeAreaInsets.left},
                                {"bottom", s.safeAreaInsets.bottom},
                                {"right", s.safeAreaInsets.right}}},
               {"token", s.token}};
}

}  // namespace

DeviceSurroundings DeviceSurroundings::current() {
  Device& device = Device::current();
  const ui::Screen& screen = ui::Screen::mainScreen();
  DeviceSurroundings s;
  s.phone = !device.desktopWebView();
  s.systemVersion = device.systemVersion();
  s.screen = screen.profile().size;
  s.scale = screen.scale();
  s.orientation = screen.orientation();
  return s;
}

std::string phoneUserAgent(std::string_view systemVersion) {
  std::string version(systemVersion);
  std::replace(version.begin(), version.end(), '.', '_');
  return fmt::format(fmt::runtime(kPhoneUserAgentFormat), version);
}

int orientationAngle(ui::InterfaceOrientation orientation) {
  switch (orientation) {
    case ui::InterfaceOrientation::PortraitUpsideDown: return 180;
    case ui::InterfaceOrientation::LandscapeRight: return 90;  // the device turned to its left
    case ui::InterfaceOrientation::LandscapeLeft: return -90;
    default: return 0;
  }
}

std::string orientationType(ui::InterfaceOrientation orientation) {
  switch (orientation) {
    case ui::InterfaceOrientation::PortraitUpsideDown: return "portrait-secondary";
    case ui::InterfaceOrientation::LandscapeRight: return "landscape-primary";
    case ui::InterfaceOrientation::LandscapeLeft: return "landscape-secondary";
    default: return "portrait-primary";
  }
}

std::string surroundingsScript(const DeviceSurroundings& surroundings) {
  return std::string(embedded::kDeviceSurroundingsScript) + "(" + surroundingsValue(surroundings).dump() + ");";
}

std::string surroundingsUpdateScript(const DeviceSurroundings& surroundings) {
  return "window.dispatchEvent(new CustomEvent('lumoradevicechange', {detail: " +
         surroundingsValue(surroundings).dump() + "}));";
}

}  // namespace lumora::webkit
