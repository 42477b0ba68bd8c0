// Lets script show and hide the launch view that covers the web view at start.
//
//   show []: fades the launch view in; no result is sent.
//   hide []: fades it out; no result is sent.
//
// The fade itself (its "FadeSplashScreenDuration", at least 250 ms) and the
// automatic hiding after the first page load belong to the view controller.
//
//   <feature name="LaunchScreen">
//     <param name="ios-package" value="LMRLaunchScreen" />
//   </feature>
#pragma once

#include "bridge/LMRPlugin.h"

class LMRLaunchScreen : public LMRPlugin {
 public:
  void show(const LMRInvokedUrlCommand& command);
  void hide(const LMRInvokedUrlCommand& command);

 private:
  void setVisible(bool visible);
};
