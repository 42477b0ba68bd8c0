/*
 * Moves the content offset; a real change tells the delegate first and the listeners second. A
 * status bar tap may be refused by the delegate.
 */
#include "platform/uikit/ScrollView.h"

namespace lumora::ui {

void ScrollView::setContentOffset(Point offset) {
  if (offset == contentOffset_) return;
  contentOffset_ = offset;
  if (auto d = delegate()) d->scrollViewDidScroll(*this);
  notifyChanged();
}

bool ScrollView::scrollToTopFromStatusBar() {
  auto keep = shared_from_this();
  auto d = delegate();
  if (d && !d->scrollViewShouldScrollToTop(*this)) return false;
  // With a top inset of 20 the offset becomes -20; x is kept.
  setContentOffset({contentOffset_.x, -contentInset_.top});
  if (d) d->scrollViewDidScrollToTop(*this);
  return true;
}

}  // namespace lumora::ui
