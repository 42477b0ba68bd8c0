/*
 * Keeps a stack of controllers and shows the view of the last one inside its own view. Push and
 * pop change the stack first and then call showTop, which takes out the previous view and puts in
 * the new top's. Until the view is loaded only the stack changes, and loadView catches up.
 * Orientation and status bar questions go to the top controller, with defaults for an empty stack.
 */
#include "platform/uikit/NavigationController.h"

namespace lumora::ui {

NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
  if (root) stack_.push_back(std::move(root));
}

std::shared_ptr<ViewController> NavigationController::topViewController() const {
  return stack_.empty() ? nullptr : stack_.back();
}

void NavigationController::loadView() {
  ViewController::loadView();
  // The controllers become children once there is a view to put them in.
  showTop(nullptr, false);
}

void NavigationController::showTop(const std::shared_ptr<ViewController>& previous, bool animated) {
  if (!isViewLoaded()) return;
  auto container = viewIfLoaded();
  if (previous) {
    // Appearance calls bracket the removal, and are made only while this controller's own view is
    // visible.
    if (isViewVisible()) previous->beginAppearance(false, animated);
    if (auto v = previous->viewIfLoaded()) v->removeFromSuperview();
    if (isViewVisible()) previous->endAppearance();
  }
  auto top = topViewController();
  if (!top) return;
  // A controller uncovered by a pop is normally a child already, so it is not added a second time.
  if (top->parentViewController().get() != this) {
    addChildViewController(top);
    top->didMoveToParentViewController(this);
  }
  auto view = top->view();
  view->setLayoutRule(LayoutRule::FillSuperview);
  if (isViewVisible()) top->beginAppearance(true, animated);
  container->addSubview(view);
  if (isViewVisible()) top->endAppearance();
}

void NavigationController::pushViewController(const std::shared_ptr<ViewController>& controller, bool animated) {
  if (!controller) return;
  auto previous = topViewController();
  stack_.push_back(controller);
  showTop(previous, animated);
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
  // The root stays: with one controller or none, nothing is popped and the caller gets null.
  if (stack_.size() < 2) return nullptr;
  auto popped = stack_.back();
  stack_.pop_back();
  showTop(popped, animated);
  // Comes after showTop, so the popped controller still has its parent while its view disappears.
  popped->removeFromParentViewController();
  return popped;
}

unsigned NavigationController::supportedInterfaceOrientations() const {
  auto top = topViewController();
  return top ? top->supportedInterfaceOrientations() : ViewController::supportedInterfaceOrientations();
}

bool NavigationController::shouldAutorotate() const {
  auto top = topViewController();
  return top ? top->shouldAutorotate() : true;
}

bool NavigationController::prefersStatusBarHidden() const {
  auto top = topViewController();
  return top && top->prefersStatusBarHidden();
}

StatusBarStyle NavigationController::preferredStatusBarStyle() const {
  auto top = topViewController();
  return top ? top->preferredStatusBarStyle() : StatusBarStyle::Default;
}

}  // namespace lumora::ui
