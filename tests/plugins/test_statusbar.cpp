// The status bar plugin in a window: overlay and resizing, the strip, colours,
// styles, hide and show, the _ready event stream, taps, deferred layouts, and the
// device's status bar reaching the application.
#include <gtest/gtest.h>

#include "bridge/LMRCommandQueue.h"
#include "bridge/LMRSettings.h"
#include "bridge/LMRViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"
#include "plugins/statusbar/LMRStatusBar.h"
#include "plugins/statusbar/LMRViewControllerStatusBar.h"
#include "support/RecordingEngine.h"
#include "support/TempDir.h"

using lumora::Value;
using lumora::ui::Application;
using lumora::ui::Color;
using lumora::ui::Rect;
using lumora::ui::StatusBarStyle;

namespace {

// Commands sent by call() all share this id, so a result that an action returned to its own
// callback would show up in events() as well. The exact lists expected after "hide" and "show"
// therefore also prove that those actions answer nothing themselves.
const char* kCallback = "StatusBar1";

// Builds a small application around one status bar plugin. A test runs start() first, since
// call(), events() and the frame helpers use the engine, controller and plugin made there.
// Commands go in through the controller's queue, as they would from script, and results come back
// as scripts that the recording engine keeps for events() to read.
class StatusBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Application, device and main bundle are shared by the whole process, so a height, a hidden
    // bar or an info entry left by one test would otherwise leak into the next.
    session.freshApplication();
    session.freshDevice();
    lumora::Bundle::setMainBundle(nullptr);
  }
  void TearDown() override {
    // Controller and fixture both hold the plugin, so both references must go before it is
    // released. The last pump runs blocks that are still queued, which would otherwise fire during
    // a later test.
    controller.reset();
    plugin.reset();
    session.end();
    lumora::dispatch::pumpPending();
  }

  static Application& app() { return Application::sharedApplication(); }

  // A key window whose root controller's view holds the web view, and the
  // application's view controller with the plugin, made with `settings`.
  void start(Value settings = Value::object(), bool viewControllerBased = true, const char* profile = "phone") {
    // The profile must be a known name, because the lookup's result is dereferenced at once. It is
    // set before the window and views exist, as their bounds follow the screen: "phone" gives 375
    // by 667 points.
    lumora::ui::Screen::mainScreen().setProfile(*lumora::ui::Screen::profileNamed(profile));
    // The bundle's info entry and the application's own flag state the same choice and have to
    // agree. For true no bundle is built, and the one SetUp cleared stays null.
    if (!viewControllerBased) {
      lumora::Bundle::setMainBundle(std::make_shared<lumora::Bundle>(
          lumora::test::AppBundleBuilder(dir).info("UIViewControllerBasedStatusBarAppearance", false).build()));
    }
    app().setViewControllerBasedStatusBarAppearance(viewControllerBased);
    window = std::make_shared<lumora::ui::Window>();
    root = std::make_shared<lumora::ui::ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    engine = std::make_shared<lumora::test::RecordingEngine>();
    // The web view starts with the full bounds of the root view and is its child. The plugin's
    // strip and tap catcher join that same parent, which is why the tests look at the order of the
    // root view's subviews.
    engine->view = std::make_shared<lumora::ui::View>(root->view()->bounds());
    root->view()->addSubview(engine->view);

    controller = LMRViewController::create();
    controller->setWebViewEngine(engine);
    // Settings must be in place before the plugin is made: the style preference takes effect
    // during start(), while the overlay preference waits for "_ready".
    for (auto& [key, value] : settings.items()) controller->setSetting(key, value);
    // The plugin is made by hand rather than looked up by class name, so the test keeps a typed
    // pointer to the very instance the queue will call as "StatusBar".
    plugin = std::make_shared<LMRStatusBar>();
    plugin->initWithWebViewEngine(engine);
    controller->registerPluginWithPluginName(plugin, "StatusBar");
  }

  void call(const std::string& action, Value arguments = Value::array()) {
    // A failed assertion here leaves this helper but not the calling test, which goes on and fails
    // at its own expectations.
    ASSERT_TRUE(controller->commandQueue()->execute(
        LMRInvokedUrlCommand(std::move(arguments), kCallback, "StatusBar", action)));
  }

  // The results delivered to the _ready callback since the last call (each must
  // keep the callback).
  std::vector<Value> events() {
    // Results may still be queued on the main loop, so they are let through before the scripts are
    // read.
    lumora::dispatch::pumpPending();
    std::vector<Value> out;
    // A script ending in nativeCallback('StatusBar1',1,true,1, 0) yields the text "true" between
    // this head and the tail, parsed to the boolean. Scripts for another id or status are skipped.
    const std::string head = std::string("nativeCallback('") + kCallback + "',1,";
    for (const std::string& script : engine->scripts()) {
      auto start = script.find(head);
      if (start == std::string::npos) continue;
      start += head.size();
      // Searching from the end keeps a message that happens to contain the same characters from
      // being cut short.
      auto end = script.rfind(",1, 0)");
      EXPECT_NE(end, std::string::npos) << "callback not kept: " << script;
      if (end == std::string::npos) continue;
      out.push_back(lumora::parseJson(script.substr(start, end - start)).value_or("(unreadable)"));
    }
    // Scripts that did not match are dropped too, so a test interested in other scripts must read
    // them before calling events(). Tests also call it just to discard what came so far.
    engine->clearScripts();
    return out;
  }

  Rect webFrame() const { return engine->view->frame(); }
  // The strip object can exist without being on screen, so it counts as shown only when it is a
  // sibling of the web view and not hidden.
  bool stripShown() const {
    auto strip = plugin->statusBarBackgroundView();
    return strip && strip->superview() == engine->view->superview() && !strip->hidden();
  }

  // Members are destroyed in reverse order, so the directory and the session outlive the window,
  // engine, controller and plugin declared after them.
  lumora::test::TempDir dir;
  lumora::AppSession session;
  std::shared_ptr<lumora::ui::Window> window;
  std::shared_ptr<lumora::ui::ViewController> root;
  std::shared_ptr<lumora::test::RecordingEngine> engine;
  std::shared_ptr<LMRViewController> controller;
  std::shared_ptr<LMRStatusBar> plugin;
};

// Taps arrive as an object while visibility arrives as a bare boolean, which lets one kept
// callback carry both kinds of event.
const Value kTap = {{"type", "tap"}};

TEST_F(StatusBarTest, ByDefaultTheWebViewOverlaysAndTapsReachScriptOnceReady) {
  start();
  EXPECT_TRUE(plugin->statusBarOverlaysWebView());
  EXPECT_TRUE(plugin->statusBarVisible());
  EXPECT_FALSE(plugin->statusBarBackgroundView()->superview());
  // The tap catcher lies behind everything in the controller's view.
  ASSERT_TRUE(plugin->tapCatcher());
  EXPECT_EQ(root->view()->subviews().front(), plugin->tapCatcher());

  app().tapStatusBar();
  EXPECT_TRUE(events().empty());  // nobody listens before _ready

  call("_ready");
  EXPECT_EQ(events(), std::vector<Value>{true});
  EXPECT_EQ(webFrame(), Rect(0, 0, 375, 667));

  app().tapStatusBar();
  EXPECT_EQ(events(), std::vector<Value>{kTap});
  EXPECT_EQ(plugin->tapCatcher()->contentOffset().y, 667);  // the catcher never scrolls
  EXPECT_TRUE(engine->scripts().empty());  // nor does the page
}

TEST_F(StatusBarTest, ScrollToTopPreferenceScrollsThePageOnTap) {
  start({{"StatusBarDefaultScrollToTop", "true"}});
  call("_ready");
  events();
  app().tapStatusBar();
  lumora::dispatch::pumpPending();
  // The scripts are read directly because events() would drop the scroll script. Both must be
  // present, in either order.
  bool scrolled = false, tapped = false;
  for (const auto& script : engine->scripts()) {
    scrolled |= script.find("window.scrollTo(0, 0);") != std::string::npos;
    tapped |= script.find(R"({"type":"tap"})") != std::string::npos;
  }
  EXPECT_TRUE(scrolled);
  EXPECT_TRUE(tapped);
}

TEST_F(StatusBarTest, WithoutOverlayTheWebViewStartsBelowTheColouredStrip) {
  start({{"StatusBarOverlaysWebView", "false"}, {"StatusBarBackgroundColor", "#336699"}});
  EXPECT_TRUE(plugin->statusBarOverlaysWebView());  // applied only at _ready
  call("_ready");
  EXPECT_EQ(events(), std::vector<Value>{true});
  EXPECT_FALSE(plugin->statusBarOverlaysWebView());
  // The bar takes 20 of the 667 points, leaving 647 for the page.
  EXPECT_EQ(webFrame(), Rect(0, 20, 375, 647));
  ASSERT_TRUE(stripShown());
  EXPECT_EQ(plugin->statusBarBackgroundView()->frame(), Rect(0, 0, 375, 20));
  EXPECT_EQ(plugin->statusBarBackgroundView()->backgroundColor(), (Color{0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 1}));
  // The strip is drawn above the web view.
  EXPECT_EQ(root->view()->subviews().back(), plugin->statusBarBackgroundView());
}

TEST_F(StatusBarTest, ResizingFollowsOverlayHeightAndSafeArea) {
  struct Case {
    const char* profile;
    std::optional<double> height;  // nothing: hidden
    bool overlays;
    double top;
  };
  const Case cases[] = {
      {"phone", 20, true, 0},      {"phone", 20, false, 20},     {"phone", 40, true, 20},
      {"phone", 40, false, 40},    {"phone", std::nullopt, true, 0}, {"phone", std::nullopt, false, 0},
      {"notched", 44, true, 0},    {"notched", 44, false, 44},   {"notched", std::nullopt, true, 0},
      {"notched", std::nullopt, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " " + (c.height ? std::to_string(*c.height) : "hidden") +
                 (c.overlays ? " overlay" : ""));
    // The cases share one fixture, so the height or hidden bar set by the previous case has to be
    // cleared before start() builds a new window.
    app().reset();
    // Passing false leaves visibility to the application, so the test can hide the bar through
    // app() without going through the plugin.
    start(Value::object(), false, c.profile);
    if (c.height) app().setStatusBarHeight(*c.height);
    else app().setStatusBarHidden(true);
    plugin->setStatusBarOverlaysWebView(c.overlays);
    // Called directly because a changed height is otherwise followed by a layout only a tenth of a
    // second later. For a 40-point bar with overlay the top becomes 40 - 20 = 20; the notched 44
    // points match the safe area and push nothing down.
    plugin->resizeWebView();
    Rect screen = lumora::ui::Screen::mainScreen().bounds();
    EXPECT_EQ(webFrame(), Rect(0, c.top, screen.width(), screen.height() - c.top)) << toString(webFrame());
    EXPECT_EQ(root->view()->frame(), screen);
  }
}

TEST_F(StatusBarTest, HexColourActionKeepsItsColourForNewStripsNamedColourDoesNot) {
  start();
  call("overlaysWebView", {false});
  // The view is fetched anew on each use, since switching the overlay off again replaces the strip
  // with another object.
  auto strip = [&] { return plugin->statusBarBackgroundView()->backgroundColor(); };
  EXPECT_EQ(strip(), std::nullopt);

  call("backgroundColorByHexString", {"#FFF"});  // too short
  EXPECT_EQ(strip(), std::nullopt);
  call("backgroundColorByHexString", {"#80FF0000"});
  EXPECT_EQ(strip(), (Color{1, 0, 0, 1}));
  call("backgroundColorByName", {"blue"});
  EXPECT_EQ(strip(), (Color{0, 0, 1, 1}));
  call("backgroundColorByName", {"nosuch"});
  EXPECT_EQ(strip(), (Color{0, 0, 1, 1}));
  // The named colour went to the current strip alone: it shows blue while the stored colour is
  // still the red from "#80FF0000", whose first two digits are dropped.
  EXPECT_EQ(plugin->statusBarBackgroundColor(), (Color{1, 0, 0, 1}));

  // A new strip takes the stored (hexadecimal) colour; the old one leaves the window.
  auto old = plugin->statusBarBackgroundView();
  call("overlaysWebView", {true});
  EXPECT_FALSE(old->superview());
  call("overlaysWebView", {false});
  // The reference in `old` keeps the first strip alive, so a new one cannot reuse its address and
  // the comparison is meaningful.
  EXPECT_NE(plugin->statusBarBackgroundView(), old);
  EXPECT_EQ(strip(), (Color{1, 0, 0, 1}));
  EXPECT_TRUE(stripShown());

  call("backgroundColorByHexString");  // default "#000000"
  EXPECT_EQ(strip(), Color::black());
  call("backgroundColorByName");  // default "black"
  EXPECT_EQ(strip(), Color::black());
}

TEST_F(StatusBarTest, OverlayArgumentCountsAsTrueUnlessANumber) {
  start();
  struct Case {
    Value arguments;
    bool overlays;
  };
  // Results alternate between false and true, starting from the default true, so each case has to
  // change the state and an ignored argument cannot pass unnoticed. The text "no" counts as true,
  // as does a missing argument.
  const Case cases[] = {
      {{false}, false}, {{"no"}, true}, {{0}, false}, {Value::array(), true},
      {{0.0}, false},   {{1}, true},    {{false}, false}, {{Value::object()}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    call("overlaysWebView", c.arguments);
    EXPECT_EQ(plugin->statusBarOverlaysWebView(), c.overlays);
    EXPECT_EQ(webFrame().minY(), c.overlays ? 0 : 20);
    EXPECT_EQ(plugin->statusBarBackgroundView()->superview() != nullptr, !c.overlays);
  }
}

TEST_F(StatusBarTest, HideAndShowThroughTheViewControllerSendVisibility) {
  start({{"StatusBarOverlaysWebView", "false"}});
  call("_ready");
  EXPECT_EQ(events(), std::vector<Value>{true});

  call("hide");
  EXPECT_TRUE(app().isStatusBarHidden());
  // The wish to hide is recorded on the root controller, which the system asks in this mode. With
  // application-based appearance the same lookup gives no value at all.
  EXPECT_EQ(sb_hideStatusBar(*root), true);
  EXPECT_FALSE(plugin->statusBarVisible());
  // A hidden bar takes no room even without overlay, so the page gets the full height and the
  // strip leaves the window. Showing the bar again brings both back.
  EXPECT_EQ(webFrame(), Rect(0, 0, 375, 667));
  EXPECT_FALSE(plugin->statusBarBackgroundView()->superview());
  EXPECT_TRUE(plugin->statusBarBackgroundView()->hidden());
  EXPECT_EQ(events(), std::vector<Value>{false});

  call("hide");  // already hidden: only the plugin's record
  EXPECT_TRUE(events().empty());

  call("show");
  EXPECT_FALSE(app().isStatusBarHidden());
  EXPECT_EQ(sb_hideStatusBar(*root), false);
  EXPECT_TRUE(plugin->statusBarVisible());
  EXPECT_EQ(webFrame(), Rect(0, 20, 375, 647));
  EXPECT_TRUE(stripShown());
  EXPECT_EQ(plugin->statusBarBackgroundView()->frame(), Rect(0, 0, 375, 20));
  EXPECT_EQ(events(), std::vector<Value>{true});

  // A tap while shown still reaches script; hidden, the system offers none.
  app().tapStatusBar();
  EXPECT_EQ(events(), std::vector<Value>{kTap});
}

TEST_F(StatusBarTest, WithoutViewControllerAppearanceStyleAndVisibilityGoToTheApplication) {
  start(Value::object(), false);
  EXPECT_FALSE(plugin->uiviewControllerBasedStatusBarAppearance());
  call("styleLightContent");
  EXPECT_EQ(app().statusBarStyle(), StatusBarStyle::LightContent);
  call("styleDefault");
  EXPECT_EQ(app().statusBarStyle(), StatusBarStyle::DarkContent);
  call("hide");
  EXPECT_TRUE(app().isStatusBarHidden());
  EXPECT_EQ(sb_hideStatusBar(*root), std::nullopt);
  call("show");
  EXPECT_FALSE(app().isStatusBarHidden());
}

TEST_F(StatusBarTest, StylesThroughTheViewControllerAndTheDeprecatedPreference) {
  {
    // The capture covers start() because the preference is applied there, before any "_ready".
    lumora::LogCapture log;
    start({{"StatusBarStyle", "blackopaque"}});
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"blackopaque is deprecated and will be removed in next major release, use lightcontent"});
  }
  EXPECT_EQ(sb_statusBarStyle(*root), 1);
  EXPECT_EQ(app().statusBarStyle(), StatusBarStyle::LightContent);

  struct Case {
    const char* action;
    StatusBarStyle style;
  };
  // Dark and light take turns, so each action must really change the style left by the one before.
  for (const Case& c : {Case{"styleDefault", StatusBarStyle::DarkContent},
                        Case{"styleBlackTranslucent", StatusBarStyle::LightContent},
                        Case{"styleDefault", StatusBarStyle::DarkContent},
                        Case{"styleBlackOpaque", StatusBarStyle::LightContent}}) {
    call(c.action);
    EXPECT_EQ(app().statusBarStyle(), c.style) << c.action;
    EXPECT_EQ(sb_statusBarStyle(*root), static_cast<int>(c.style)) << c.action;
  }
}

TEST_F(StatusBarTest, StyleNameFromThePreferenceInAnyCaseWithoutDeprecationLine) {
  lumora::LogCapture log;
  start({{"StatusBarStyle", "LightContent"}});
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(app().statusBarStyle(), StatusBarStyle::LightContent);
}

TEST_F(StatusBarTest, ResetSilencesEventsUntilReadyAgain) {
  start();
  call("_ready");
  events();
  plugin->onReset();
  EXPECT_EQ(plugin->eventsCallbackId(), std::nullopt);
  app().tapStatusBar();
  // The bar is hidden while nobody listens. The event is lost, but the state is not: the next
  // "_ready" reports false.
  call("hide");
  EXPECT_TRUE(events().empty());
  call("_ready");
  EXPECT_EQ(events(), std::vector<Value>{false});
}

TEST_F(StatusBarTest, FrameChangesAndWillAppearLayOutATenthOfASecondLater) {
  start({{"StatusBarOverlaysWebView", "false"}});
  // start() alone does not tie the application to the simulated device; without this the device's
  // changes below would not reach it.
  app().followDevice(lumora::Device::current());
  call("_ready");
  events();

  // The simulated device's call bar doubles the status bar.
  ASSERT_TRUE(lumora::Device::current().setStatusBarHeight(40));
  EXPECT_EQ(app().statusBarFrame().height(), 40);
  EXPECT_EQ(webFrame().minY(), 20);  // not yet
  ASSERT_TRUE(lumora::dispatch::pumpUntil([&] { return webFrame().minY() == 40; }));
  EXPECT_EQ(plugin->statusBarBackgroundView()->frame().height(), 40);

  // The device hides its status bar: script hears it, the layout follows.
  lumora::Device::current().setStatusBarHidden(true);
  EXPECT_TRUE(app().isStatusBarHidden());
  EXPECT_EQ(events(), std::vector<Value>{false});
  ASSERT_TRUE(lumora::dispatch::pumpUntil([&] { return webFrame().minY() == 0; }));
  lumora::Device::current().setStatusBarHidden(false);
  EXPECT_EQ(events(), std::vector<Value>{true});

  // Will-appear: something moved the web view; it is put back.
  engine->view->setFrame(Rect(0, 100, 10, 10));
  lumora::NotificationCenter::defaultCenter().post(LMRViewWillAppearNotification);
  EXPECT_EQ(webFrame(), Rect(0, 100, 10, 10));
  // The device's bar is still 40 points high after being shown again, so the page gets 667 - 40 =
  // 627.
  ASSERT_TRUE(lumora::dispatch::pumpUntil([&] { return webFrame() == Rect(0, 40, 375, 627); }));
}

TEST_F(StatusBarTest, TheLaunchedApplicationFollowsDeviceChangesFromAnyThread) {
  start();
  app().launch(nullptr);
  // Joining only ensures that the device was changed; the application picks the change up on the
  // main loop, hence the wait that follows.
  std::thread([] { lumora::Device::current().setStatusBarHeight(40); }).join();
  ASSERT_TRUE(lumora::dispatch::pumpUntil([&] { return app().statusBarFrame().height() == 40; }));
  // After reset the application no longer follows.
  app().reset();
  lumora::Device::current().setStatusBarHeight(20);
  lumora::dispatch::pumpPending();
  EXPECT_EQ(app().statusBarFrame().height(), 20);  // the screen's own, not the device's
  // A height of 20 equals the screen's own and could not tell a following application from a
  // detached one. Thirty can.
  lumora::Device::current().setStatusBarHeight(30);
  lumora::dispatch::pumpPending();
  EXPECT_EQ(app().statusBarFrame().height(), 20);
}

TEST_F(StatusBarTest, AReleasedPluginStopsListening) {
  start();
  call("_ready");
  events();
  // If an observer or a queued block held the plugin strongly, this pointer would not expire once
  // both owners let go.
  std::weak_ptr<LMRStatusBar> weak = plugin;
  controller.reset();
  plugin.reset();
  EXPECT_TRUE(weak.expired());
  app().setStatusBarHeight(40);
  app().tapStatusBar();
  // The condition is never met, so the loop turns for the full 150 milliseconds, longer than the
  // tenth of a second a deferred layout takes.
  lumora::dispatch::pumpUntil([] { return false; }, std::chrono::milliseconds(150));
  EXPECT_TRUE(engine->scripts().empty());
}

}  // namespace
