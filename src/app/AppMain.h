// The process entry of an app: runs the application loop with AppDelegate as the
// application delegate and returns when the application terminates.
#pragma once

#include <functional>

namespace lumora::ui {
class Application;
}

// `didLaunch` runs after the launch, before the loop turns (the command line
// attaches its window renderer there).
int LMRApplicationMain(int argc, char** argv,
                       const std::function<void(lumora::ui::Application&)>& didLaunch = {});
