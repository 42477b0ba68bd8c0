/*
 * Keeps a controller's view, its appearance state and its links to child and presented controllers
 * in step. Presenting or dismissing works in two halves: the first changes the links and sends the
 * will-calls at once, and the second, handed to endTransition, sends the did-calls, updates the
 * status bar and runs the completion. Both halves go through one small appearance state per
 * controller, which drops repeated calls and passes the accepted ones down to children whose views
 * are in the tree. Ownership runs downwards through strong pointers, while the links back to
 * parent and presenter are weak.
 */
#include "platform/uikit/ViewController.h"

#include <algorithm>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"

namespace lumora::ui {

namespace {

// An animated transition ends at the next turn of the main loop, as if its animation
// had run; one without animation ends at once.
void endTransition(bool animated, std::function<void()> end) {
  if (animated) {
    dispatch::mainAsync(std::move(end));
  } else {
    end();
  }
}

}  // namespace

void TransitionCoordinator::animateAlongsideTransition(std::function<void()> animation,
                                                       std::function<void()> completion) {
  // Empty callables are dropped here, because Window::transitionToSize calls the stored ones
  // without checking them.
  if (animation) animations_.push_back(std::move(animation));
  if (completion) completions_.push_back(std::move(completion));
}

ViewController::ViewController() = default;

ViewController::~ViewController() {
  // The view may have been given to another controller meanwhile, so the delegate is cleared only
  // while it still points here.
  if (view_ && view_->layoutDelegate() == this) view_->setLayoutDelegate(nullptr);
  for (const auto& child : children_) child->parent_.reset();
}

std::shared_ptr<View> ViewController::view() {
  // While loadView runs, a nested call returns whatever view is set so far, possibly null, instead
  // of starting the load again.
  if (view_ || loadingView_) return view_;
  loadingView_ = true;
  loadView();
  if (!view_) {
    // loadView must provide a view; a forgetful override gets the plain one.
    ViewController::loadView();
  }
  // Cleared before viewDidLoad, which can then call view() and get the finished view.
  loadingView_ = false;
  viewDidLoad();
  return view_;
}

void ViewController::loadView() {
  auto view = std::make_shared<View>(Screen::mainScreen().bounds());
  view->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
  setView(view);
}

void ViewController::setView(std::shared_ptr<View> view) {
  if (view_ == view) return;
  if (view_ && view_->layoutDelegate() == this) view_->setLayoutDelegate(nullptr);
  view_ = std::move(view);
  if (view_) view_->setLayoutDelegate(this);
}

std::shared_ptr<Window> ViewController::window() const { return view_ ? view_->window() : nullptr; }

void ViewController::viewWillTransitionToSize(Size size, TransitionCoordinator& coordinator) {
  // Iterates over a copy, since an override may add or remove children while it is being called.
  for (const auto& child : std::vector<std::shared_ptr<ViewController>>(children_)) {
    child->viewWillTransitionToSize(size, coordinator);
  }
  if (auto presented = presented_) presented->viewWillTransitionToSize(size, coordinator);
}

// ---- Appearance ----

void ViewController::forEachVisibleChild(const std::function<void(ViewController&)>& fn) {
  for (const auto& child : std::vector<std::shared_ptr<ViewController>>(children_)) {
    // Reads the child's view_ directly, so that a child whose view was never needed is skipped and
    // not made to load it.
    if (view_ && child->view_ && child->view_->isDescendantOf(*view_)) fn(*child);
  }
}

// First half of an appearance change. A call in the direction already taken is ignored, but a
// reversal is accepted midway: Appearing may turn into Disappearing without having reached
// Appeared. The controller hears the call before its children do.
void ViewController::beginAppearance(bool appearing, bool animated) {
  if (appearing) {
    if (appearance_ == Appearance::Appearing || appearance_ == Appearance::Appeared) return;
    appearance_ = Appearance::Appearing;
    appearanceAnimated_ = animated;
    viewWillAppear(animated);
  } else {
    if (appearance_ == Appearance::Disappearing || appearance_ == Appearance::Disappeared) return;
    appearance_ = Appearance::Disappearing;
    appearanceAnimated_ = animated;
    viewWillDisappear(animated);
  }
  forEachVisibleChild([&](ViewController& child) { child.beginAppearance(appearing, animated); });
}

// Second half: the current state, not the caller, decides which did-call is sent. If a controller
// is presented with animation and dismissed before the next turn, the first queued end finds
// Disappearing and sends viewDidDisappear, and the second finds Disappeared and does nothing.
void ViewController::endAppearance() {
  if (appearance_ == Appearance::Appearing) {
    appearance_ = Appearance::Appeared;
    viewDidAppear(appearanceAnimated_);
  } else if (appearance_ == Appearance::Disappearing) {
    appearance_ = Appearance::Disappeared;
    viewDidDisappear(appearanceAnimated_);
  } else {
    return;
  }
  forEachVisibleChild([](ViewController& child) { child.endAppearance(); });
}

// ---- Children ----

void ViewController::addChildViewController(const std::shared_ptr<ViewController>& child) {
  if (!child || child.get() == this || child->parent_.lock().get() == this) return;
  // Leaving the old parent first keeps a child in at most one children_ list.
  child->removeFromParentViewController();
  child->willMoveToParentViewController(this);
  children_.push_back(child);
  child->parent_ = weak_from_this();
}

void ViewController::removeFromParentViewController() {
  auto parent = parent_.lock();
  if (!parent) return;
  // The parent's list may hold the last strong reference; without this one the controller could be
  // destroyed at the erase below.
  auto keep = shared_from_this();
  auto& list = parent->children_;
  list.erase(std::remove(list.begin(), list.end(), keep), list.end());
  parent_.reset();
  // Called after parent_ is cleared, so the hook already sees a controller without a parent.
  didMoveToParentViewController(nullptr);
}

// ---- Presentation ----

bool ViewController::coversPresenter() const {
  // Only these styles make the presenter disappear and later reappear; under any other style it
  // stays in the Appeared state.
  return modalPresentationStyle_ == ModalPresentationStyle::FullScreen ||
         modalPresentationStyle_ == ModalPresentationStyle::CurrentContext;
}

void ViewController::presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                                           std::function<void()> completion) {
  if (!controller) return;
  // A refused presentation returns without running the completion.
  if (controller.get() == this || controller->presenting_.lock()) {
    logLine("Application tried to present a view controller that is already presented.");
    return;
  }
  if (presented_) {
    logLine("Attempt to present a view controller on a view controller which is already presenting.");
    return;
  }
  auto self = shared_from_this();
  // The presenter owns what it presents and the link back is weak, so the two don't keep each
  // other alive.
  presented_ = controller;
  controller->presenting_ = self;
  NotificationCenter::defaultCenter().post(kViewControllerWillPresentNotification, controller);

  // Loads the view, and so runs viewDidLoad, before viewWillAppear is sent.
  auto view = controller->view();
  bool covers = controller->coversPresenter();
  controller->beginAppearance(true, animated);
  if (covers) beginAppearance(false, animated);
  if (controller->presentsViewInWindow()) {
    // When the presenter is in no window the view is not inserted, yet the appearance calls and
    // the completion still run.
    if (auto container = window()) {
      view->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
      view->setFrame(container->bounds());
      container->addSubview(view);
      view->layoutIfNeeded();
    }
  }
  // The captured pointers keep both controllers alive until the transition ends, and the captured
  // `covers` makes the end match the beginning even if the style is changed in between.
  auto finish = [self, controller, covers, completion = std::move(completion)] {
    controller->endAppearance();
    if (covers) self->endAppearance();
    Application::sharedApplication().updateStatusBarAppearance();
    if (completion) completion();
  };
  endTransition(animated, std::move(finish));
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
  auto self = shared_from_this();
  // If A presents B, both A and B (while B presents nothing) resolve to presenter A. If B presents
  // C, a call on B removes only C.
  std::shared_ptr<ViewController> presenter = presented_ ? self : presenting_.lock();
  if (!presenter) {
    if (!completion) return;
    endTransition(animated, std::move(completion));
    return;
  }
  auto first = presenter->presented_;
  // Everything presented over the dismissed controller goes with it, top first.
  std::vector<std::shared_ptr<ViewController>> chain;
  // With A presenting B and B presenting C, a call on A collects B, C and reverses it to C, B.
  for (auto c = first; c; c = c->presented_) chain.push_back(c);
  std::reverse(chain.begin(), chain.end());
  for (const auto& c : chain) {
    NotificationCenter::defaultCenter().post(kViewControllerWillDismissNotification, c);
    c->beginAppearance(false, animated);
  }
  // The lowest controller of the chain decides, as it is the one lying directly over the
  // presenter.
  bool covers = first->coversPresenter();
  if (covers) presenter->beginAppearance(true, animated);
  for (const auto& c : chain) {
    // The links go now and not in `finish`, so the presenter can present again before the
    // transition ends; `chain` keeps the controllers alive until then.
    c->presented_.reset();
    c->presenting_.reset();
  }
  presenter->presented_.reset();

  auto finish = [presenter, chain, covers, completion = std::move(completion)] {
    for (const auto& c : chain) {
      if (c->presentsViewInWindow() && c->view_) c->view_->removeFromSuperview();
      c->endAppearance();
    }
    if (covers) presenter->endAppearance();
    Application::sharedApplication().updateStatusBarAppearance();
    if (completion) completion();
  };
  endTransition(animated, std::move(finish));
}

bool ViewController::swipeToDismiss() {
  auto presenter = presenting_.lock();
  if (!presenter) return false;
  switch (modalPresentationStyle_) {
    case ModalPresentationStyle::Automatic:
    case ModalPresentationStyle::PageSheet:
    case ModalPresentationStyle::FormSheet:
      break;
    default:
      return false;
  }
  auto self = shared_from_this();
  auto delegate = presentationDelegate_.lock();
  if (delegate) delegate->presentationControllerWillDismiss(*this);
  std::weak_ptr<AdaptivePresentationControllerDelegate> weakDelegate = delegate;
  // Goes through the presenter, because a call on this controller would dismiss what it presents
  // itself, if there is anything.
  presenter->dismissViewController(true, [self, weakDelegate] {
    if (auto d = weakDelegate.lock()) d->presentationControllerDidDismiss(*self);
  });
  return true;
}

// ---- Status bar ----

std::shared_ptr<ViewController> ViewController::statusBarController() {
  auto current = shared_from_this();
  for (auto next = current->presented_; next; next = next->presented_) {
    // The walk stops at the first presentation that doesn't count, so a full-screen controller
    // above a sheet has no say. A presenting B full screen and B presenting C as a page sheet
    // gives B.
    if (!next->presentsViewInWindow()) break;
    auto style = next->modalPresentationStyle_;
    if (style != ModalPresentationStyle::FullScreen && style != ModalPresentationStyle::OverFullScreen) break;
    current = next;
  }
  return current;
}

void ViewController::setNeedsStatusBarAppearanceUpdate() {
  Application::sharedApplication().updateStatusBarAppearance();
}

}  // namespace lumora::ui
