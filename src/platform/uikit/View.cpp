#include "platform/uikit/View.h"

#include <algorithm>

namespace lumora::ui {

View::View(Rect frame) : frame_(frame) {}

View::~View() = default;

void View::setFrame(const Rect& frame) {
  if (frame == frame_) return;
  Size oldSize = frame_.size;
  frame_ = frame;
  if (!(oldSize == frame.size)) resizeSubviews(oldSize);
  layoutSubviews();
  notifyChanged();
}

// Distributes a size change over the flexible parts of each subview, as the
// autoresizing masks say.
void View::resizeSubviews(const Size& oldSize) {
  double dw = frame_.size.width - oldSize.width;
  double dh = frame_.size.height - oldSize.height;
  for (const auto& child : subviews_) {
    std::uint32_t m = child->autoresizingMask_;
    if (m == AutoresizingNone) continue;
    Rect f = child->frame_;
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

void View::setHidden(bool hidden) {
  if (hidden_ == hidden) return;
  hidden_ = hidden;
  notifyChanged();
}

void View::setAlpha(double alpha) {
  alpha = std::clamp(alpha, 0.0, 1.0);
  if (alpha_ == alpha) return;
  alpha_ = alpha;
  notifyChanged();
}

void View::setBackgroundColor(std::optional<Color> color) {
  backgroundColor_ = color;
  notifyChanged();
}

void View::addSubview(const std::shared_ptr<View>& view) { insertSubview(view, subviews_.size()); }

void View::insertSubview(const std::shared_ptr<View>& view, std::size_t index) {
  if (!view || view.get() == this) return;
  auto keep = view;  // removing may drop the last owner
  if (view->superview().get() == this) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    std::size_t old = static_cast<std::size_t>(it - subviews_.begin());
    subviews_.erase(it);
    if (old < index && index > 0) --index;
  } else {
    view->removeFromSuperview();
  }
  index = std::min(index, subviews_.size());
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
  view->superview_ = weak_from_this();
  notifyChanged();
}

void View::insertSubviewBelow(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling) {
  auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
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
  list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& v) { return v.get() == this; }),
             list.end());
  parent->notifyChanged();
}

bool View::isDescendantOf(const View& other) const {
  for (auto v = superview(); v; v = v->superview()) {
    if (v.get() == &other) return true;
  }
  return this == &other;
}

void View::notifyChanged() {
  // Walk up so that a listener on the root hears about changes anywhere below.
  for (View* v = this; v;) {
    if (v->changeListener_) v->changeListener_(*this);
    auto parent = v->superview_.lock();
    v = parent.get();
  }
}

}  // namespace lumora::ui
