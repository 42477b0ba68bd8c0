/*
 * Keeps the spinning flag and the view's visibility in step: with hiding on, starting shows the
 * view and stopping hides it, then notifyChanged follows.
 */
#include "platform/uikit/ActivityIndicator.h"

namespace lumora::ui {

void ActivityIndicator::setHidesWhenStopped(bool value) {
  hidesWhenStopped_ = value;
  if (value && !animating_) setHidden(true);
}

void ActivityIndicator::startAnimating() {
  animating_ = true;
  if (hidesWhenStopped_) setHidden(false);
  notifyChanged();
}

void ActivityIndicator::stopAnimating() {
  animating_ = false;
  if (hidesWhenStopped_) setHidden(true);
  notifyChanged();
}

}  // namespace lumora::ui
