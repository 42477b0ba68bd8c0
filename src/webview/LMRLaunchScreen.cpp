#include "webview/LMRLaunchScreen.h"

#include "bridge/LMRViewController.h"

LMR_REGISTER_PLUGIN(LMRLaunchScreen) {
  actions.add("show", &LMRLaunchScreen::show);
  actions.add("hide", &LMRLaunchScreen::hide);
}

void LMRLaunchScreen::setVisible(bool visible) {
  // A controller without a launch view (none that offers the fade) is left alone.
  if (auto host = std::dynamic_pointer_cast<LMRLaunchScreenHost>(viewController())) host->showLaunchScreen(visible);
}

void LMRLaunchScreen::show(const LMRInvokedUrlCommand&) { setVisible(true); }

void LMRLaunchScreen::hide(const LMRInvokedUrlCommand&) { setVisible(false); }
