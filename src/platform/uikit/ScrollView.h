// A scroll view: content larger than the view, moved by the content offset. The
// model keeps the numbers; status bar taps scroll it to the top.
#pragma once

#include <memory>

#include "platform/uikit/View.h"

namespace lumora::ui {

class ScrollView;

class ScrollViewDelegate {
 public:
  virtual ~ScrollViewDelegate() = default;
  virtual bool scrollViewShouldScrollToTop(ScrollView& scrollView) { return true; }
  virtual void scrollViewDidScrollToTop(ScrollView& scrollView) {}
  virtual void scrollViewDidScroll(ScrollView& scrollView) {}
};

enum class ScrollViewContentInsetAdjustment { Automatic, ScrollableAxes, Never, Always };

class ScrollView : public View {
 public:
  using View::View;

  Size contentSize() const { return contentSize_; }
  void setContentSize(Size size) { contentSize_ = size; }
  Point contentOffset() const { return contentOffset_; }
  void setContentOffset(Point offset);
  EdgeInsets contentInset() const { return contentInset_; }
  void setContentInset(EdgeInsets inset) { contentInset_ = inset; }
  ScrollViewContentInsetAdjustment contentInsetAdjustmentBehavior() const { return insetAdjustment_; }
  void setContentInsetAdjustmentBehavior(ScrollViewContentInsetAdjustment b) { insetAdjustment_ = b; }
  bool scrollsToTop() const { return scrollsToTop_; }
  void setScrollsToTop(bool value) { scrollsToTop_ = value; }
  bool bounces() const { return bounces_; }
  void setBounces(bool value) { bounces_ = value; }
  std::shared_ptr<ScrollViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<ScrollViewDelegate> delegate) { delegate_ = std::move(delegate); }

  // A status bar tap reached this view: asks the delegate and, when it agrees,
  // scrolls to the top. Returns whether it scrolled.
  bool scrollToTopFromStatusBar();

 private:
  Size contentSize_;
  Point contentOffset_;
  EdgeInsets contentInset_;
  ScrollViewContentInsetAdjustment insetAdjustment_ = ScrollViewContentInsetAdjustment::Automatic;
  bool scrollsToTop_ = true;
  bool bounces_ = true;
  std::weak_ptr<ScrollViewDelegate> delegate_;
};

}  // namespace lumora::ui
