// The container the in-app browser's screen is presented in. It never dismisses
// itself on request: only what it presents (a dialog) goes.
#pragma once

#include <functional>
#include <memory>

#include "bridge/LMRScreenOrientationDelegate.h"
#include "platform/uikit/NavigationController.h"

class LMRInAppBrowserNavigationController : public lumora::ui::NavigationController {
 public:
  using lumora::ui::NavigationController::NavigationController;

  std::shared_ptr<LMRScreenOrientationDelegate> orientationDelegate() const { return orientationDelegate_.lock(); }
  void setOrientationDelegate(std::weak_ptr<LMRScreenOrientationDelegate> delegate) {
    orientationDelegate_ = std::move(delegate);
  }

  // Passed on only while something is presented over the container.
  void dismissViewController(bool animated, std::function<void()> completion = {}) override;
  // The orientation delegate's answers; without one, portrait only, autorotating.
  unsigned supportedInterfaceOrientations() const override;
  bool shouldAutorotate() const override;

 private:
  std::weak_ptr<LMRScreenOrientationDelegate> orientationDelegate_;
};
