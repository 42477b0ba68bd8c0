/*
 * Passes a dismissal on only while something is presented, and takes both orientation answers from
 * the weakly held delegate, with fallbacks once it is gone.
 */
#include "plugins/inappbrowser/LMRInAppBrowserNavigationController.h"

void LMRInAppBrowserNavigationController::dismissViewController(bool animated, std::function<void()> completion) {
  // With nothing presented the call ends here and `completion` is not run.
  if (presentedViewController()) lumora::ui::NavigationController::dismissViewController(animated, std::move(completion));
}

unsigned LMRInAppBrowserNavigationController::supportedInterfaceOrientations() const {
  if (auto delegate = orientationDelegate()) return delegate->supportedInterfaceOrientations();
  return lumora::ui::InterfaceOrientationMaskPortrait;
}

bool LMRInAppBrowserNavigationController::shouldAutorotate() const {
  if (auto delegate = orientationDelegate()) return delegate->shouldAutorotate();
  return true;
}
