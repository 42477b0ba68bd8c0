// The device's screen: its size in points, scale, status bar height and the
// insets that the status bar and rounded corners take. One of a few profiles.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uikit/Geometry.h"

namespace lumora::ui {

// The interface orientations and their numbers.
enum class InterfaceOrientation { Unknown = 0, Portrait = 1, PortraitUpsideDown = 2, LandscapeRight = 3, LandscapeLeft = 4 };

// Masks: bit n for orientation number n.
enum InterfaceOrientationMask : unsigned {
  InterfaceOrientationMaskPortrait = 1u << 1,
  InterfaceOrientationMaskPortraitUpsideDown = 1u << 2,
  InterfaceOrientationMaskLandscapeRight = 1u << 3,
  InterfaceOrientationMaskLandscapeLeft = 1u << 4,
  InterfaceOrientationMaskLandscape = (1u << 3) | (1u << 4),
  InterfaceOrientationMaskAll = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4),
  InterfaceOrientationMaskAllButUpsideDown = (1u << 1) | (1u << 3) | (1u << 4),
};

inline unsigned orientationMask(InterfaceOrientation o) { return 1u << static_cast<unsigned>(o); }
inline bool isLandscape(InterfaceOrientation o) {
  return o == InterfaceOrientation::LandscapeLeft || o == InterfaceOrientation::LandscapeRight;
}

struct ScreenProfile {
  std::string name;
  Size size;                  // portrait
  double statusBarHeight = 20;
  EdgeInsets safeAreaInsets;  // portrait, beyond the status bar
  double scale = 2;
  // In either landscape orientation: the sensor housing's side and the home
  // indicator (the phone gives both sides the same inset).
  EdgeInsets landscapeSafeAreaInsets;
};

class Screen {
 public:
  // The device's screen ("phone" until a profile is chosen).
  static Screen& mainScreen();

  // "phone": 375 x 667 with a 20-point status bar; "wide": 414 x 736, 20-point
  // status bar; "notched": 375 x 812, 44-point status bar, 34 points at the bottom
  // (in landscape 44 on the left and right, 21 at the bottom).
  static std::optional<ScreenProfile> profileNamed(std::string_view name);
  static std::vector<std::string> profileNames();

  const ScreenProfile& profile() const { return profile_; }
  // Chooses the profile; the orientation returns to portrait.
  void setProfile(ScreenProfile profile);

  // The screen in points, width and height swapped in landscape.
  Rect bounds() const;
  double scale() const { return profile_.scale; }
  InterfaceOrientation orientation() const { return orientation_; }
  void setOrientation(InterfaceOrientation orientation);
  // The insets of a full-screen window, status bar not counted.
  EdgeInsets safeAreaInsets() const;

 private:
  Screen();
  ScreenProfile profile_;
  InterfaceOrientation orientation_ = InterfaceOrientation::Portrait;
};

}  // namespace lumora::ui
