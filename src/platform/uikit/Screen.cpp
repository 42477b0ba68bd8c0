/*
 * Holds the one screen of the process, made on first use with the first profile in the table.
 * Choosing a profile resets the orientation to portrait, and bounds and insets are worked out from
 * both at each call, so they follow a rotation at once.
 */
#include "platform/uikit/Screen.h"

namespace lumora::ui {

namespace {
const std::vector<ScreenProfile>& profiles() {
  static const std::vector<ScreenProfile> list = {
      {"phone", {375, 667}, 20, {}, 2},
      {"wide", {414, 736}, 20, {}, 3},
      {"notched", {375, 812}, 44, {44, 0, 34, 0}, 3, {0, 44, 21, 44}},
  };
  return list;
}
}  // namespace

Screen::Screen() : profile_(profiles().front()) {}

Screen& Screen::mainScreen() {
  static Screen screen;
  return screen;
}

std::optional<ScreenProfile> Screen::profileNamed(std::string_view name) {
  for (const auto& p : profiles()) {
    if (p.name == name) return p;
  }
  return std::nullopt;
}

std::vector<std::string> Screen::profileNames() {
  std::vector<std::string> names;
  for (const auto& p : profiles()) names.push_back(p.name);
  return names;
}

void Screen::setProfile(ScreenProfile profile) {
  profile_ = std::move(profile);
  orientation_ = InterfaceOrientation::Portrait;
}

Rect Screen::bounds() const {
  Size s = profile_.size;
  // Profile sizes are portrait, so 375 x 667 becomes 667 x 375 here.
  if (isLandscape(orientation_)) return Rect(0, 0, s.height, s.width);
  return Rect(0, 0, s.width, s.height);
}

void Screen::setOrientation(InterfaceOrientation orientation) {
  // Unknown is ignored and the last real orientation stays.
  if (orientation != InterfaceOrientation::Unknown) orientation_ = orientation;
}

EdgeInsets Screen::safeAreaInsets() const {
  const EdgeInsets& p = profile_.safeAreaInsets;
  switch (orientation_) {
    case InterfaceOrientation::PortraitUpsideDown:
      // Turned by half a circle, opposite sides trade places: top 44 and bottom 34 become top 34
      // and bottom 44.
      return {p.bottom, p.right, p.top, p.left};
    case InterfaceOrientation::LandscapeLeft:
    case InterfaceOrientation::LandscapeRight:
      return profile_.landscapeSafeAreaInsets;
    default:
      return p;
  }
}

}  // namespace lumora::ui
