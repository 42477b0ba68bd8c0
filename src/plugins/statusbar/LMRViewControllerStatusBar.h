// The status bar wishes that LMRStatusBar stores on the application's view
// controller when view controllers decide the status bar's appearance:
//
//   sb_hideStatusBar   the controller's prefersStatusBarHidden (false when unset)
//   sb_statusBarStyle  the controller's preferredStatusBarStyle (0, the default
//                      style, when unset)
//
// The values are attached to the controller object from outside. Storing one
// installs the application's status bar appearance adjuster, through which these
// values answer the two questions for every LMRViewController and for any other
// controller that carries them. Main thread only.
#pragma once

#include <optional>

namespace lumora::ui {
class ViewController;
}

std::optional<bool> sb_hideStatusBar(const lumora::ui::ViewController& controller);
void setSb_hideStatusBar(lumora::ui::ViewController& controller, bool hidden);
std::optional<int> sb_statusBarStyle(const lumora::ui::ViewController& controller);
void setSb_statusBarStyle(lumora::ui::ViewController& controller, int style);
