/*
 * Holds the view tree and keeps geometry, appearance and listeners in step with it. Parents own
 * their subviews through shared pointers, and the link back up is weak. The setters for frame,
 * alpha and background first tell the animation code and then call an apply function that writes
 * the value. A new size flows down through autoresizing masks and layout rules, while changes flow
 * up through notifyChanged. Views need to be held by a shared_ptr, since parent links and the
 * first responder come from weak_from_this.
 */
#include "platform/uikit/View.h"

#include <algorithm>

#include "platform/uikit/Animation.h"
#include "platform/uikit/GestureRecognizer.h"
#include "platform/uikit/Window.h"

namespace lumora::ui {

namespace {
// One slot serves all views. It is weak, so it does not keep a view alive and reads as empty once
// the view is gone.
std::weak_ptr<View>& firstResponderSlot() {
  static std::weak_ptr<View> slot;
  return slot;
}
}  // namespace

View::View(Rect frame) : frame_(frame) {}

View::~View() {
  // Recognisers are shared and may outlive the view, yet they point back to it with a raw pointer.
  for (const auto& r : gestureRecognizers_) r->attach(nullptr);
}

void View::setFrame(const Rect& frame) {
  if (frame == frame_) return;
  // Called before the write, so the old frame can still be read while the change is recorded.
  willChangeAnimatable(AnimatableProperty::Frame);
  applyFrame(frame);
}

void View::applyFrame(const Rect& frame) {
  if (frame == frame_) return;
  Size oldSize = frame_.size;
  frame_ = frame;
  // Layout runs only when the size differs; a pure move leaves the subviews alone, as their frames
  // are relative to this view.
  if (!(oldSize == frame.size)) {
    if (autoresizesSubviews_) resizeSubviews(oldSize);
    layoutIfNeeded();
  }
  notifyChanged();
}

Rect View::frameInWindow() const {
  Rect r = frame_;
  // Adds the origins of the superviews but stops before the topmost, whose own position does not
  // count. A view at (10, 5) in a panel at (20, 100) in the window gives (30, 105).
  for (auto v = superview(); v && v->superview(); v = v->superview()) {
    r.origin.x += v->frame_.origin.x;
    r.origin.y += v->frame_.origin.y;
  }
  if (!superview()) r.origin = {0, 0};
  return r;
}

// Distributes a size change over the flexible parts of each subview, as the
// autoresizing masks say.
void View::resizeSubviews(const Size& oldSize) {
  double dw = frame_.size.width - oldSize.width;
  double dh = frame_.size.height - oldSize.height;
  for (const auto& child : subviews_) {
    std::uint32_t m = child->autoresizingMask_;
    // Children with a layout rule are skipped, since layoutIfNeeded places them afterwards.
    if (m == AutoresizingNone || child->layoutRule_ != LayoutRule::None) continue;
    Rect f = child->frame_;
    // Splits the change evenly over the flexible parts. If the width grows by 30 and the left
    // margin and width are flexible, each gets 15. The right share is not read later, because left
    // and width already fix it.
    auto share = [](double delta, bool a, bool b, bool c, double& pa, double& pb, double& pc) {
      int flexible = (a ? 1 : 0) + (b ? 1 : 0) + (c ? 1 : 0);
      if (flexible == 0) return;
      double part = delta / flexible;
      if (a) pa += part;
      if (b) pb += part;
      if (c) pc += part;
    };
    double left = f.origin.x, width = f.size.width, right = 0;
    share(dw, m & FlexibleLeftMargin, m & FlexibleWidth, m & FlexibleRightMargin, left, width, right);
    double top = f.origin.y, height = f.size.height, bottom = 0;
    share(dh, m & FlexibleTopMargin, m & FlexibleHeight, m & FlexibleBottomMargin, top, height, bottom);
    child->setFrame(Rect(left, top, std::max(0.0, width), std::max(0.0, height)));
  }
}

void View::setLayoutRule(LayoutRule rule) {
  layoutRule_ = rule;
  applyLayoutRule();
}

void View::applyLayoutRule() {
  auto parent = superview();
  if (!parent) return;
  Rect b = parent->bounds();
  switch (layoutRule_) {
    case LayoutRule::None:
      break;
    case LayoutRule::FillSuperview:
      setFrame(b);
      break;
    case LayoutRule::CenterInSuperview:
      // Keeps the size and moves the centre: a width of 40 in bounds from 0 to 100 gives x = 50 -
      // 20 = 30.
      setFrame(Rect(b.midX() - frame_.size.width / 2, b.midY() - frame_.size.height / 2, frame_.size.width,
                    frame_.size.height));
      break;
  }
}

void View::layoutIfNeeded() {
  if (layoutDelegate_) layoutDelegate_->viewWillLayoutSubviews();
  // Works on a copy, as placing a child notifies listeners, which may change the list. Rules are
  // applied before layoutSubviews, so an override sees the children already placed.
  for (const auto& child : std::vector<std::shared_ptr<View>>(subviews_)) child->applyLayoutRule();
  layoutSubviews();
  if (layoutDelegate_) layoutDelegate_->viewDidLayoutSubviews();
}

void View::setHidden(bool hidden) {
  if (hidden_ == hidden) return;
  hidden_ = hidden;
  notifyChanged();
}

void View::setAlpha(double alpha) {
  // Clamped before the comparison, so setting 1.5 on an opaque view counts as no change.
  alpha = std::clamp(alpha, 0.0, 1.0);
  if (alpha_ == alpha) return;
  willChangeAnimatable(AnimatableProperty::Alpha);
  applyAlpha(alpha);
}

void View::applyAlpha(double alpha) {
  if (alpha_ == alpha) return;
  alpha_ = alpha;
  notifyChanged();
}

void View::setBackgroundColor(std::optional<Color> color) {
  // Colours are not compared, so setting the same one again is still recorded and announced.
  willChangeAnimatable(AnimatableProperty::BackgroundColor);
  applyBackgroundColor(color);
}

void View::applyBackgroundColor(const std::optional<Color>& color) {
  backgroundColor_ = color;
  notifyChanged();
}

void View::setUserInteractionEnabled(bool enabled) {
  if (userInteractionEnabled_ == enabled) return;
  userInteractionEnabled_ = enabled;
  notifyChanged();
}

void View::setClipsToBounds(bool clips) {
  if (clipsToBounds_ == clips) return;
  clipsToBounds_ = clips;
  notifyChanged();
}

AnimatableValue View::animatableValue(AnimatableProperty property) const {
  switch (property) {
    case AnimatableProperty::Alpha:
      return alpha_;
    case AnimatableProperty::Frame:
      return frame_;
    case AnimatableProperty::BackgroundColor:
      break;
  }
  return backgroundColor_;
}

// Goes through the apply functions, since the setters would record the property again and raise
// its counter. The value must hold the type that animatableValue returns for the same property;
// std::get throws otherwise.
void View::applyAnimatableValue(AnimatableProperty property, const AnimatableValue& value) {
  switch (property) {
    case AnimatableProperty::Alpha:
      applyAlpha(std::get<double>(value));
      break;
    case AnimatableProperty::Frame:
      applyFrame(std::get<Rect>(value));
      break;
    case AnimatableProperty::BackgroundColor:
      applyBackgroundColor(std::get<std::optional<Color>>(value));
      break;
  }
}

void View::willChangeAnimatable(AnimatableProperty property) {
  Animation::recordChange(*this, property);
  // The count rises with each change announced here, so a number noted earlier shows whether the
  // property has been set since.
  ++animationGeneration_[static_cast<int>(property)];
}

void View::addSubview(const std::shared_ptr<View>& view) { insertSubview(view, subviews_.size()); }

void View::insertSubview(const std::shared_ptr<View>& view, std::size_t index) {
  // Refuses null, the view itself and its own ancestors, which would close a loop in the tree.
  if (!view || view.get() == this || isDescendantOf(*view)) return;
  auto keep = view;  // removing may drop the last owner
  if (view->superview().get() == this) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    std::size_t old = static_cast<std::size_t>(it - subviews_.begin());
    subviews_.erase(it);
    // Taking the view out shifts later places down by one. Moving A in [A, B, C] to index 3
    // becomes index 2 of [B, C], giving [B, C, A].
    if (old < index && index > 0) --index;
  } else {
    view->removeFromSuperview();
  }
  index = std::min(index, subviews_.size());
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
  view->superview_ = weak_from_this();
  // Needs the parent link set just above, because the rule reads the superview's bounds.
  view->applyLayoutRule();
  notifyChanged();
}

void View::insertSubviewBelow(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling) {
  auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
  // When the sibling is not a subview here, the view goes to the back; insertSubviewAbove puts it
  // at the front instead.
  insertSubview(view, it == subviews_.end() ? 0 : static_cast<std::size_t>(it - subviews_.begin()));
}

void View::insertSubviewAbove(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling) {
  auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
  insertSubview(view, it == subviews_.end() ? subviews_.size()
                                           : static_cast<std::size_t>(it - subviews_.begin()) + 1);
}

void View::bringSubviewToFront(const std::shared_ptr<View>& view) {
  if (view && view->superview().get() == this) insertSubview(view, subviews_.size());
}

void View::sendSubviewToBack(const std::shared_ptr<View>& view) {
  if (view && view->superview().get() == this) insertSubview(view, 0);
}

void View::removeFromSuperview() {
  auto parent = superview_.lock();
  superview_.reset();
  if (!parent) return;
  auto& list = parent->subviews_;
  // The erase may release the last owner of this view, so what follows uses only the local parent.
  // The parent announces the change, as this view is no longer linked to it.
  list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& v) { return v.get() == this; }),
             list.end());
  parent->notifyChanged();
}

// A view counts as a descendant of itself.
bool View::isDescendantOf(const View& other) const {
  for (auto v = superview(); v; v = v->superview()) {
    if (v.get() == &other) return true;
  }
  return this == &other;
}

std::shared_ptr<Window> View::window() const {
  auto top = superview();
  // Without a superview this view may itself be the window; the cast gives null for a root of
  // another kind.
  if (!top) return std::dynamic_pointer_cast<Window>(std::const_pointer_cast<View>(weak_from_this().lock()));
  while (auto parent = top->superview()) top = parent;
  return std::dynamic_pointer_cast<Window>(top);
}

EdgeInsets View::safeAreaInsets() const {
  auto w = window();
  if (!w) return {};
  EdgeInsets outer = w->safeAreaInsets();
  Rect f = frameInWindow();
  Rect wb = w->bounds();
  EdgeInsets in;
  // Only the part of the inset that overlaps the view counts: a top inset of 44 and a view
  // starting at y = 20 leave 24. The bottom is measured from the window's far edge: height 812,
  // inset 34 and a view ending at 800 give 800 - 778 = 22.
  in.top = std::clamp(outer.top - f.minY(), 0.0, f.height());
  in.left = std::clamp(outer.left - f.minX(), 0.0, f.width());
  in.bottom = std::clamp(f.maxY() - (wb.height() - outer.bottom), 0.0, f.height());
  in.right = std::clamp(f.maxX() - (wb.width() - outer.right), 0.0, f.width());
  return in;
}

bool View::becomeFirstResponder() {
  if (!canBecomeFirstResponder()) return false;
  firstResponderSlot() = weak_from_this();
  return true;
}

bool View::resignFirstResponder() {
  // Clears the slot only if this view holds it, so another view's focus is untouched; the result
  // is true either way.
  if (isFirstResponder()) firstResponderSlot().reset();
  return true;
}

bool View::isFirstResponder() const { return firstResponderSlot().lock().get() == this; }

std::shared_ptr<View> View::currentFirstResponder() { return firstResponderSlot().lock(); }

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
  if (!recognizer) return;
  // A recogniser belongs to one view at a time. Leaving the old view clears its pointer, which is
  // why attach comes afterwards.
  if (auto old = recognizer->view(); old && old.get() != this) old->removeGestureRecognizer(recognizer);
  // Adding the same recogniser twice keeps a single entry.
  if (std::find(gestureRecognizers_.begin(), gestureRecognizers_.end(), recognizer) == gestureRecognizers_.end()) {
    gestureRecognizers_.push_back(recognizer);
  }
  recognizer->attach(this);
  notifyChanged();
}

void View::removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
  auto it = std::find(gestureRecognizers_.begin(), gestureRecognizers_.end(), recognizer);
  if (it == gestureRecognizers_.end()) return;
  (*it)->attach(nullptr);
  gestureRecognizers_.erase(it);
  notifyChanged();
}

void View::notifyChanged() {
  // Walk up so that a listener on the root hears about changes anywhere below.
  for (View* v = this; v;) {
    // Listeners on the way up receive the view that changed, not the one they are set on: a
    // label's change reaches the root's listener as the label.
    if (v->changeListener_) v->changeListener_(*this);
    auto parent = v->superview_.lock();
    v = parent.get();
  }
}

}  // namespace lumora::ui
