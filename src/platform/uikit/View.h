// A view of the window model: a rectangle in its superview's coordinates, with
// subviews drawn in order (the last on top). The model needs no display; the GTK
// renderer shows it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/uikit/Geometry.h"

namespace lumora::ui {

// How a view follows its superview's size changes.
enum AutoresizingMask : std::uint32_t {
  AutoresizingNone = 0,
  FlexibleLeftMargin = 1 << 0,
  FlexibleWidth = 1 << 1,
  FlexibleRightMargin = 1 << 2,
  FlexibleTopMargin = 1 << 3,
  FlexibleHeight = 1 << 4,
  FlexibleBottomMargin = 1 << 5,
};

class View : public std::enable_shared_from_this<View> {
 public:
  explicit View(Rect frame = {});
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  const Rect& frame() const { return frame_; }
  // Moves and resizes the view; subviews follow their autoresizing masks.
  void setFrame(const Rect& frame);
  // The view's own coordinates: origin 0,0 and the frame's size.
  Rect bounds() const { return Rect(0, 0, frame_.size.width, frame_.size.height); }
  Point center() const { return {frame_.origin.x + frame_.size.width / 2, frame_.origin.y + frame_.size.height / 2}; }

  bool hidden() const { return hidden_; }
  void setHidden(bool hidden);
  double alpha() const { return alpha_; }
  void setAlpha(double alpha);
  const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> color);
  std::uint32_t autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(std::uint32_t mask) { autoresizingMask_ = mask; }
  bool userInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }

  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  std::shared_ptr<View> superview() const { return superview_.lock(); }
  void addSubview(const std::shared_ptr<View>& view);
  void insertSubview(const std::shared_ptr<View>& view, std::size_t index);
  void insertSubviewBelow(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling);
  void insertSubviewAbove(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling);
  void bringSubviewToFront(const std::shared_ptr<View>& view);
  void sendSubviewToBack(const std::shared_ptr<View>& view);
  void removeFromSuperview();
  bool isDescendantOf(const View& other) const;

  // Hook for subclasses: called after the frame changed.
  virtual void layoutSubviews() {}

  // Called after any visible change of this view or its subviews (the renderer
  // listens on the root). One listener per view.
  void setChangeListener(std::function<void(View&)> listener) { changeListener_ = std::move(listener); }

 protected:
  void notifyChanged();

 private:
  void resizeSubviews(const Size& oldSize);
  Rect frame_;
  bool hidden_ = false;
  double alpha_ = 1.0;
  std::optional<Color> backgroundColor_;
  std::uint32_t autoresizingMask_ = AutoresizingNone;
  bool userInteractionEnabled_ = true;
  int tag_ = 0;
  std::vector<std::shared_ptr<View>> subviews_;
  std::weak_ptr<View> superview_;
  std::function<void(View&)> changeListener_;
};

}  // namespace lumora::ui
