#include "webview/LMRLaunchScreen.h"

#include "bridge/LMRViewController.h"

LMR_REGISTER_PLUGIN(LMRLaunchScreen) {
  actions.add("show", &LMRLaunchScreen::show);
  actions.add("hide", &LMRLaunchScreen::hide);
}

void LMRLaunchScreen::setVisible(bool visible) {
  // The controller fades its launch view; one without a launch view does nothing.
  if (auto controller = viewController()) controller->showLaunchScreen(visible);
}

void LMRLaunchScreen::show(const LMRInvokedUrlCommand&) { setVisible(true); }

void LMRLaunchScreen::hide(const LMRInvokedUrlCommand&) { setVisible(false); }
