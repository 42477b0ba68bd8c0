// What a screen answers when the system asks about orientations. The main view
// controller is one; other screens (the in-app browser) ask an object of this kind.
#pragma once

class LMRScreenOrientationDelegate {
 public:
  virtual ~LMRScreenOrientationDelegate() = default;
  // Bit n set for each supported orientation number n (portrait 2, upside down 4,
  // landscape right 8, landscape left 16).
  virtual unsigned supportedInterfaceOrientations() const = 0;
  virtual bool shouldAutorotate() const = 0;
};
