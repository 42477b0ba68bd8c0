// A navigation controller: a stack of controllers of which the top one fills its
// view. The navigation bar is a flag only; nothing draws it.
#pragma once

#include <memory>
#include <vector>

#include "platform/uikit/ViewController.h"

namespace lumora::ui {

class NavigationController : public ViewController {
 public:
  explicit NavigationController(std::shared_ptr<ViewController> root);

  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
  std::shared_ptr<ViewController> topViewController() const;
  void pushViewController(const std::shared_ptr<ViewController>& controller, bool animated);
  // Pops the top controller unless it is the root; returns it.
  std::shared_ptr<ViewController> popViewController(bool animated);

  bool navigationBarHidden() const { return navigationBarHidden_; }
  void setNavigationBarHidden(bool hidden, bool animated = false) { navigationBarHidden_ = hidden; }

  void loadView() override;
  // The top controller decides.
  unsigned supportedInterfaceOrientations() const override;
  bool shouldAutorotate() const override;
  bool prefersStatusBarHidden() const override;
  StatusBarStyle preferredStatusBarStyle() const override;

 private:
  void showTop(const std::shared_ptr<ViewController>& previous, bool animated);
  std::vector<std::shared_ptr<ViewController>> stack_;
  bool navigationBarHidden_ = false;
};

}  // namespace lumora::ui
