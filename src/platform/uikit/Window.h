// A window: the root of a view tree, showing its root view controller's view.
#pragma once

#include <memory>

#include "platform/uikit/View.h"
#include "platform/uikit/ViewController.h"

namespace lumora::ui {

// Window levels: windows of a higher level are drawn over those of a lower one.
inline constexpr double kWindowLevelNormal = 0;
inline constexpr double kWindowLevelStatusBar = 1000;
inline constexpr double kWindowLevelAlert = 2000;

class Window : public View {
 public:
  // A window covering `frame`; hidden until made visible.
  explicit Window(Rect frame);
  // A window with the main screen's bounds.
  Window();

  std::shared_ptr<ViewController> rootViewController() const { return rootViewController_; }
  // Replaces the root controller; when the window is visible the new view goes in
  // at once, filling the window.
  void setRootViewController(std::shared_ptr<ViewController> controller);

  // Makes this the application's key window and shows it: the root controller's
  // view loads, fills the window, lays out and appears.
  void makeKeyAndVisible();
  bool isKeyWindow() const;
  // Hiding a window takes it off the application's list of windows; when it was
  // the key window, the last other visible window becomes key.
  void setHidden(bool hidden) override;

  double windowLevel() const { return windowLevel_; }
  void setWindowLevel(double level);

  // The screen's insets; at the top at least the status bar while it shows.
  EdgeInsets safeAreaInsets() const override;

  // The window takes a new size (the device turned): the controllers hear
  // viewWillTransitionToSize, the frame changes, then the coordinator's work runs.
  void transitionToSize(Size size);

 private:
  void installRootView(bool animated);
  std::shared_ptr<ViewController> rootViewController_;
  double windowLevel_ = kWindowLevelNormal;
};

}  // namespace lumora::ui
