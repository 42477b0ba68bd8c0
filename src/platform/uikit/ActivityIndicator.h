// A spinning activity indicator.
#pragma once

#include "platform/uikit/View.h"

namespace lumora::ui {

enum class ActivityIndicatorStyle { Medium, Large, Gray, White, WhiteLarge };

class ActivityIndicator : public View {
 public:
  using View::View;
  ActivityIndicatorStyle style() const { return style_; }
  void setStyle(ActivityIndicatorStyle style) { style_ = style; }
  // When set, the indicator is hidden while it does not spin.
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool value);
  bool isAnimating() const { return animating_; }
  void startAnimating();
  void stopAnimating();

 private:
  ActivityIndicatorStyle style_ = ActivityIndicatorStyle::Medium;
  bool hidesWhenStopped_ = true;
  bool animating_ = false;
};

}  // namespace lumora::ui
