/*
 * Hosts a root controller's view inside a window and drives that controller's appearance when the
 * view goes in or out. Both setRootViewController and makeKeyAndVisible lead to installRootView,
 * which does nothing if the view is already in place. Key status, the list of windows and the
 * status bar belong to the shared Application, which is told of changes here.
 */
#include "platform/uikit/Window.h"

#include <algorithm>

#include "platform/foundation/Dispatch.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Screen.h"

namespace lumora::ui {

Window::Window(Rect frame) : View(frame) { setHidden(true); }

Window::Window() : Window(Screen::mainScreen().bounds()) {}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
  if (controller == rootViewController_) return;
  if (auto old = rootViewController_) {
    bool shown = old->view_ && old->view_->superview().get() == this;
    // The view is taken out between the two halves, so viewWillDisappear still finds it in the
    // window and viewDidDisappear doesn't.
    if (shown) old->beginAppearance(false, false);
    if (old->view_) old->view_->removeFromSuperview();
    if (shown) old->endAppearance();
  }
  rootViewController_ = std::move(controller);
  if (!hidden()) installRootView(false);
}

void Window::installRootView(bool animated) {
  auto controller = rootViewController_;
  if (!controller) return;
  auto view = controller->view();  // loads the view (viewDidLoad) on first use
  if (!view || view->superview().get() == this) return;
  view->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
  // The frame is set before the appearance begins, so viewWillAppear already sees the final size.
  view->setFrame(bounds());
  controller->beginAppearance(true, animated);
  // Index 0 puts the root view beneath views already in the window, such as those of presented
  // controllers.
  insertSubview(view, 0);
  view->layoutIfNeeded();
  controller->endAppearance();
  Application::sharedApplication().updateStatusBarAppearance();
}

void Window::makeKeyAndVisible() {
  // shared_from_this needs the window to be owned by a shared_ptr already; otherwise it throws.
  auto self = std::static_pointer_cast<Window>(shared_from_this());
  Application::sharedApplication().makeKey(self);
  setHidden(false);
  installRootView(false);
}

void Window::setHidden(bool hidden) {
  // Read before the base call changes it, so that hiding an already hidden window isn't reported
  // again.
  bool wasHidden = this->hidden();
  View::setHidden(hidden);
  if (hidden && !wasHidden) Application::sharedApplication().windowDidHide(*this);
}

void Window::setWindowLevel(double level) {
  if (windowLevel_ == level) return;
  windowLevel_ = level;
  notifyChanged();
}

bool Window::isKeyWindow() const { return Application::sharedApplication().keyWindow().get() == this; }

EdgeInsets Window::safeAreaInsets() const {
  EdgeInsets insets = Screen::mainScreen().safeAreaInsets();
  // The larger value wins: a screen inset of 0 with a status bar of 20 gives 20, and 44 with 20
  // gives 44.
  insets.top = std::max(insets.top, Application::sharedApplication().statusBarFrame().height());
  return insets;
}

void Window::transitionToSize(Size size) {
  TransitionCoordinator coordinator(0.3);
  if (rootViewController_) rootViewController_->viewWillTransitionToSize(size, coordinator);
  setFrame(Rect(frame().minX(), frame().minY(), size.width, size.height));
  // The collected work runs straight after the frame change, at the new size; the coordinator's
  // 0.3 is only a duration for controllers to read.
  for (const auto& animation : coordinator.animations_) animation();
  if (!coordinator.completions_.empty()) {
    // The coordinator is a local variable, so the completions are copied into the block that
    // outlives it.
    dispatch::mainAsync([completions = coordinator.completions_] {
      for (const auto& completion : completions) completion();
    });
  }
}

}  // namespace lumora::ui
