// View animations. The changes run at once; every animatable property they touch
// (alpha, frame, background colour) is put back to its old value and then moved
// to the new one on the main loop, reaching it when the duration has passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/uikit/View.h"

namespace lumora::ui {

class Animation {
 public:
  // Runs `changes` now and animates what they changed over `duration` seconds,
  // starting after `delay` seconds. Changes of other properties (hidden, subviews)
  // apply at once. `completion` runs on the main loop when the duration has
  // passed, with true, or with false when a later change of one of the animated
  // properties cut the animation short. With no duration and no delay the
  // changes stay as made and `completion` runs at the next turn of the loop.
  static void animate(double duration, double delay, const std::function<void()>& changes,
                      std::function<void(bool finished)> completion = {});

  // Animations started and not yet ended.
  static std::size_t runningCount();

 private:
  friend class View;
  struct Track;
  struct Recording;
  struct Run;
  // Called by a view before an animatable property changes.
  static void recordChange(View& view, AnimatableProperty property);
  static std::vector<Recording*>& recordings();
  static AnimatableValue valueOf(const View& view, AnimatableProperty p) { return view.animatableValue(p); }
  static void apply(View& view, AnimatableProperty p, const AnimatableValue& v) { view.applyAnimatableValue(p, v); }
  static std::uint64_t generationOf(const View& view, AnimatableProperty p) { return view.animationGeneration(p); }
};

inline void animate(double duration, double delay, const std::function<void()>& changes,
                    std::function<void(bool finished)> completion = {}) {
  Animation::animate(duration, delay, changes, std::move(completion));
}

inline void animate(double duration, const std::function<void()>& changes,
                    std::function<void(bool finished)> completion = {}) {
  Animation::animate(duration, 0, changes, std::move(completion));
}

}  // namespace lumora::ui
