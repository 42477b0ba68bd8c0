/*
 * Turns reported taps and presses into state changes and action calls. Both tap and press check
 * their thresholds first and then go through transition, which sets Failed instead when the
 * recogniser is disabled, detached or on a view that takes no input.
 */
#include "platform/uikit/GestureRecognizer.h"

#include "platform/uikit/View.h"

namespace lumora::ui {

GestureRecognizer::GestureRecognizer(Action action) {
  if (action) actions_.push_back(std::move(action));
}

std::shared_ptr<View> GestureRecognizer::view() const {
  return view_ ? view_->shared_from_this() : nullptr;
}

void GestureRecognizer::attach(View* view) { view_ = view; }

bool GestureRecognizer::transition(GestureRecognizerState state) {
  if (!enabled_ || !view_ || !view_->userInteractionEnabled()) {
    state_ = GestureRecognizerState::Failed;
    return false;
  }
  state_ = state;
  // An action may drop the last owner of this recogniser or add targets, so the object and a copy
  // of the list are held.
  auto keep = shared_from_this();
  for (auto action : std::vector<Action>(actions_)) action(*this);
  return true;
}

bool TapGestureRecognizer::tap(int taps) {
  if (taps < numberOfTapsRequired_) return false;
  return transition(GestureRecognizerState::Ended);
}

bool LongPressGestureRecognizer::press(double seconds, double movement) {
  if (seconds < minimumPressDuration_ || movement > allowableMovement_) return false;
  if (!transition(GestureRecognizerState::Began)) return false;
  transition(GestureRecognizerState::Ended);
  return true;
}

}  // namespace lumora::ui
