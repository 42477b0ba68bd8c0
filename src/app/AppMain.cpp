/*
 * Launches the shared application with a new AppDelegate and empty launch options, then gives back
 * the loop's own result as the exit status.
 */
#include "app/AppMain.h"

#include "app/AppDelegate.h"
#include "platform/uikit/Application.h"

int LMRApplicationMain(int argc, char** argv, const std::function<void(lumora::ui::Application&)>& didLaunch) {
  std::shared_ptr<lumora::ui::ApplicationDelegate> delegate = std::make_shared<AppDelegate>();
  auto& app = lumora::ui::Application::sharedApplication();
  app.launch(std::move(delegate), lumora::Value::object());
  if (didLaunch) didLaunch(app);
  return app.run();
}
