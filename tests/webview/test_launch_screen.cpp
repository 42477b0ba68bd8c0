// The launch screen plugin: script's show and hide reach the view controller's
// launch view fade, and send no result.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "bridge/LMRCommandQueue.h"
#include "bridge/LMRViewController.h"
#include "platform/foundation/Dispatch.h"
#include "support/RecordingEngine.h"
#include "webview/LMRLaunchScreen.h"

using lumora::Value;
namespace dispatch = lumora::dispatch;

namespace {

// A controller that records the fades it is asked for.
class FadingController : public LMRViewController {
 public:
  // Replaces the fade with a record of the requested visibility, in call order.
  void showLaunchScreen(bool visible) override { fades.push_back(visible); }
  std::vector<bool> fades;
};

// The name is mapped in lower case while the commands below say "LaunchScreen", so finding the
// plugin must not depend on the case of the command's class name.
template <typename Controller>
void wire(Controller& controller, const std::shared_ptr<lumora::test::RecordingEngine>& engine) {
  controller.setWebViewEngine(engine);
  controller.mapPluginName("launchscreen", "LMRLaunchScreen");
}

TEST(LaunchScreen, ShowAndHideFadeTheLaunchViewWithoutResult) {
  auto engine = std::make_shared<lumora::test::RecordingEngine>();
  auto controller = LMRViewController::create<FadingController>();
  wire(*controller, engine);
  auto& queue = *controller->commandQueue();
  // A true result means the queue found the plugin and its method.
  EXPECT_TRUE(queue.execute(LMRInvokedUrlCommand(Value::array(), "LaunchScreen1", "LaunchScreen", "hide")));
  EXPECT_TRUE(queue.execute(LMRInvokedUrlCommand(Value::array(), "LaunchScreen2", "LaunchScreen", "show")));
  EXPECT_TRUE(queue.execute(LMRInvokedUrlCommand(Value::array(), "LaunchScreen3", "LaunchScreen", "hide")));
  // Checked before any pending work is run, so each fade must have been requested during execute
  // itself.
  EXPECT_EQ(controller->fades, (std::vector<bool>{false, true, false}));
  // Runs work still waiting in the queue, so that a result sent late would show up in the engine's
  // scripts.
  dispatch::pumpPending();
  EXPECT_TRUE(engine->scripts().empty());  // no callback is ever answered
}

// Uses the plain controller: the command must still succeed and send nothing to the page.
TEST(LaunchScreen, ControllerWithoutLaunchViewIsLeftAlone) {
  auto engine = std::make_shared<lumora::test::RecordingEngine>();
  auto controller = LMRViewController::create();
  wire(*controller, engine);
  EXPECT_TRUE(controller->commandQueue()->execute(
      LMRInvokedUrlCommand(Value::array(), "LaunchScreen1", "LaunchScreen", "show")));
  dispatch::pumpPending();
  EXPECT_TRUE(engine->scripts().empty());
}

}  // namespace
