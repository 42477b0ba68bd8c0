// Suppresses long presses on the web content (the text selection and link
// previews they bring up) by laying a long-press recogniser that does nothing over
// the web view's content.
//
// Preferences (read as raw texts with the text-to-boolean rule: "yes", "true", "1"
// and the like are true):
//   SuppressesLongPressGesture  attach the recogniser at all (default: no);
//   Suppresses3DTouchGesture    catch presses from 0.15 s instead of 0.45 s.
//
// It has no actions and works when it starts, so it must be a start-up plugin:
//
//   <feature name="GestureHandler">
//     <param name="ios-package" value="LMRGestureHandler" />
//     <param name="onload" value="true" />
//   </feature>
#pragma once

#include <memory>

#include "bridge/LMRPlugin.h"
#include "platform/uikit/GestureRecognizer.h"

class LMRGestureHandler : public LMRPlugin {
 public:
  // Minimum press durations, in single precision as the platform keeps them.
  static constexpr double kMinimumPressDuration = static_cast<double>(0.45f);
  static constexpr double kMinimumPressDuration3DTouch = static_cast<double>(0.15f);
  static constexpr double kAllowableMovement = 200;

  void pluginInitialize() override;

  // Creates the recogniser when "SuppressesLongPressGesture" is true and attaches it
  // to the first subview of the web view's first scroll view subview.
  void applyLongPressFix();
  // The recogniser's action: nothing, so the press is swallowed.
  void handleLongPressGestures(lumora::ui::LongPressGestureRecognizer& recognizer);

  // The recogniser, once applyLongPressFix has made one.
  std::shared_ptr<lumora::ui::LongPressGestureRecognizer> lpgr() const { return lpgr_; }

 private:
  std::shared_ptr<lumora::ui::LongPressGestureRecognizer> lpgr_;
};
