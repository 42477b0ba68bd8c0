// A view of the window model: a rectangle in its superview's coordinates, with
// subviews drawn in order (the last on top). The model needs no display; the GTK
// renderer shows it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "platform/uikit/Geometry.h"

// The renderer's widget type, named here without pulling GTK into the model.
typedef struct _GtkWidget GtkWidget;

namespace lumora::ui {

class GestureRecognizer;
class Window;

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

// A layout rule that places a view relative to its superview whenever the
// superview lays out (it stands in for a set of equality constraints).
enum class LayoutRule {
  None,
  // Equal width, equal height, equal centres: the view covers the superview's bounds.
  FillSuperview,
  // Equal centres; the view keeps its size.
  CenterInSuperview,
};

// Receives the layout pass of a view (its view controller).
class ViewLayoutDelegate {
 public:
  virtual ~ViewLayoutDelegate() = default;
  virtual void viewWillLayoutSubviews() = 0;
  virtual void viewDidLayoutSubviews() = 0;
};

// The view properties that animations interpolate.
enum class AnimatableProperty { Alpha = 0, Frame = 1, BackgroundColor = 2 };
using AnimatableValue = std::variant<double, Rect, std::optional<Color>>;

class View : public std::enable_shared_from_this<View> {
 public:
  explicit View(Rect frame = {});
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  const Rect& frame() const { return frame_; }
  // Moves and resizes the view; on a size change subviews follow their
  // autoresizing masks and layout rules, then the view lays out.
  void setFrame(const Rect& frame);
  // The view's own coordinates: origin 0,0 and the frame's size.
  Rect bounds() const { return Rect(0, 0, frame_.size.width, frame_.size.height); }
  Point center() const { return {frame_.origin.x + frame_.size.width / 2, frame_.origin.y + frame_.size.height / 2}; }
  // The frame in the coordinates of the outermost superview (the window).
  Rect frameInWindow() const;

  bool hidden() const { return hidden_; }
  virtual void setHidden(bool hidden);
  double alpha() const { return alpha_; }
  void setAlpha(double alpha);
  const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> color);
  std::uint32_t autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(std::uint32_t mask) { autoresizingMask_ = mask; }
  bool autoresizesSubviews() const { return autoresizesSubviews_; }
  void setAutoresizesSubviews(bool value) { autoresizesSubviews_ = value; }
  LayoutRule layoutRule() const { return layoutRule_; }
  // Applies at once when the view has a superview, and at every layout after.
  void setLayoutRule(LayoutRule rule);
  bool userInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool enabled);
  bool clipsToBounds() const { return clipsToBounds_; }
  void setClipsToBounds(bool clips);
  bool opaque() const { return opaque_; }
  void setOpaque(bool opaque) { opaque_ = opaque; }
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
  // The window this view is in, or nothing.
  std::shared_ptr<Window> window() const;

  // The parts of the view that the status bar and the screen's rounded corners
  // cover: the window's insets less the distance of this view from its edges.
  virtual EdgeInsets safeAreaInsets() const;

  // Runs the layout pass now: the layout delegate's will-layout, the subviews'
  // layout rules, layoutSubviews, the delegate's did-layout.
  void layoutIfNeeded();
  // Hook for subclasses: called during the layout pass.
  virtual void layoutSubviews() {}
  // The view controller whose view this is (set by the controller).
  void setLayoutDelegate(ViewLayoutDelegate* delegate) { layoutDelegate_ = delegate; }
  ViewLayoutDelegate* layoutDelegate() const { return layoutDelegate_; }

  // Keyboard focus. Views that take it override canBecomeFirstResponder.
  virtual bool canBecomeFirstResponder() const { return false; }
  bool becomeFirstResponder();
  bool resignFirstResponder();
  bool isFirstResponder() const;
  static std::shared_ptr<View> currentFirstResponder();

  // Gesture recognisers attached to this view, in the order added.
  void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
  void removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
  const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return gestureRecognizers_; }

  // A view that draws itself with a widget of its own (the web view) returns it;
  // the renderer places it at the view's frame. The view keeps its own reference.
  virtual GtkWidget* nativeWidget() { return nullptr; }
  // A view that stands for a part of its superview's own widget (the web view's
  // scroll view and the content inside it): the renderer draws nothing for it, and
  // its gesture recognisers act on the widget of the nearest superview it draws.
  bool drawnBySuperview() const { return drawnBySuperview_; }
  void setDrawnBySuperview(bool value) { drawnBySuperview_ = value; }

  // Called after any visible change of this view or its subviews (the renderer
  // listens on the root). One listener per view.
  void setChangeListener(std::function<void(View&)> listener) { changeListener_ = std::move(listener); }

 protected:
  void notifyChanged();

 private:
  friend class Animation;
  // Animation bookkeeping: every change of an animatable property starts a new
  // generation, which ends any running animation of that property.
  AnimatableValue animatableValue(AnimatableProperty property) const;
  void applyAnimatableValue(AnimatableProperty property, const AnimatableValue& value);
  void willChangeAnimatable(AnimatableProperty property);
  std::uint64_t animationGeneration(AnimatableProperty p) const { return animationGeneration_[static_cast<int>(p)]; }

  void applyFrame(const Rect& frame);
  void applyAlpha(double alpha);
  void applyBackgroundColor(const std::optional<Color>& color);
  void resizeSubviews(const Size& oldSize);
  void applyLayoutRule();
  Rect frame_;
  bool hidden_ = false;
  double alpha_ = 1.0;
  std::optional<Color> backgroundColor_;
  std::uint32_t autoresizingMask_ = AutoresizingNone;
  bool autoresizesSubviews_ = true;
  LayoutRule layoutRule_ = LayoutRule::None;
  bool userInteractionEnabled_ = true;
  bool clipsToBounds_ = false;
  bool opaque_ = true;
  bool drawnBySuperview_ = false;
  int tag_ = 0;
  std::vector<std::shared_ptr<View>> subviews_;
  std::weak_ptr<View> superview_;
  ViewLayoutDelegate* layoutDelegate_ = nullptr;
  std::vector<std::shared_ptr<GestureRecognizer>> gestureRecognizers_;
  std::uint64_t animationGeneration_[3] = {0, 0, 0};
  std::function<void(View&)> changeListener_;
};

}  // namespace lumora::ui
