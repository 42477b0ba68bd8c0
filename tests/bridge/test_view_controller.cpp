// The main view controller: configuration, engine choice, start-up plugins, start
// page, application events, launch view, orientations, memory warnings, teardown.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "bridge/LMRCommandQueue.h"
#include "bridge/LMRPlugin.h"
#include "bridge/LMRTimer.h"
#include "bridge/LMRViewController.h"
#include "bridge/LMRWebViewEngineRegistry.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"
#include "support/RecordingEngine.h"
#include "support/TempDir.h"

using lumora::Value;
namespace ui = lumora::ui;
namespace fs = std::filesystem;

namespace {

// One list of what happened, across plugins and engines, in order.
std::vector<std::string>& events() {
  // Outlives each controller, so what happens while one is torn down can still be recorded. It is
  // shared by the tests, which is why SetUp empties it.
  static std::vector<std::string> list;
  return list;
}

// With position 0, rfind tries a match at the start only, so a prefix found further along does not
// count.
bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// A recording engine that also writes its loads and evaluations into events().
class TestEngine : public lumora::test::RecordingEngine {
 public:
  explicit TestEngine(const ui::Rect& frame) { view = std::make_shared<ui::View>(frame); }
  void loadRequest(const LMRURLRequest& request) override {
    // The event is noted before the base class acts. The base call is still needed, because tests
    // read loadedRequests from it.
    events().push_back("load " + request.url.absoluteString());
    RecordingEngine::loadRequest(request);
  }
  void loadHTMLString(const std::string& html, const std::optional<lumora::URL>& baseURL) override {
    events().push_back("html " + html);
    RecordingEngine::loadHTMLString(html, baseURL);
  }
  void evaluateJavaScript(const std::string& script, EvaluationCompletion completion) override {
    events().push_back("eval " + script);
    RecordingEngine::evaluateJavaScript(script, std::move(completion));
  }
};

// Refuses every request, so that the controller falls back to the default engine.
class RefusingEngine : public TestEngine {
 public:
  using TestEngine::TestEngine;
  bool canLoadRequest(const LMRURLRequest&) const override { return false; }
};

// An engine that is also a plugin.
class PluginEngine : public TestEngine, public LMRPlugin {
 public:
  using TestEngine::TestEngine;
  // The event shows that the controller set this engine up as a plugin too, and when.
  void pluginInitialize() override { events().push_back("PluginEngine init"); }
};

// Initialising this constant runs the lambda, which makes the engines known under the names the
// configurations use. Nothing reads the value itself.
[[maybe_unused]] const bool registeredEngines = [] {
  auto& registry = LMRWebViewEngineRegistry::shared();
  registry.registerClass<TestEngine>("TestEngine");
  registry.registerClass<RefusingEngine>("RefusingEngine");
  registry.registerClass<PluginEngine>("PluginEngine");
  return true;
}();

// Plugins that record their creation and disposal.
template <int N>
class Recorded : public LMRPlugin {
 public:
  // The suffix appears only if the engine is already set at this moment, so the event also proves
  // that the engine came before the plugin.
  void pluginInitialize() override {
    events().push_back(className() + " init" + (webViewEngine() ? " with engine" : ""));
  }
  // Notes the disposal, then passes it on so that the normal clean-up of LMRPlugin still happens.
  void dispose() override {
    events().push_back(className() + " dispose");
    LMRPlugin::dispose();
  }
};
using StartA = Recorded<1>;
using StartB = Recorded<2>;
using Lazy = Recorded<3>;
// The template number makes the three aliases distinct types, so each can have its own
// registration although they share one body.
LMR_REGISTER_PLUGIN_AS(StartA, "StartA") {}
LMR_REGISTER_PLUGIN_AS(StartB, "StartB") {}
LMR_REGISTER_PLUGIN_AS(Lazy, "Lazy") {}

// Counts the memory purges that get through.
class PurgeCounting : public LMRViewController {
 public:
  int purges = 0;

 protected:
  // Reached from didReceiveMemoryWarning only when the controller lets the purge through, so the
  // counter tells a withheld warning from one that was acted on.
  void platformDidReceiveMemoryWarning() override { ++purges; }
};

// The body is pasted in as it is, so callers must write valid XML, for instance "&amp;" in a URL.
// The engine name goes into the default preference, not the preferred one.
std::string configWith(const std::string& body, const std::string& engine = "TestEngine") {
  return "<app><preference name=\"LumoraDefaultWebViewEngine\" value=\"" + engine + "\"/>" + body + "</app>";
}

// Each test describes a bundle and a configuration, calls start() to bring up a controller on
// them, then posts notifications or calls the controller and compares events().
class ViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events().clear();
    LMRTimer::clearAll();
    // Every bundle gets a start page, so a configuration that names none still loads
    // www/index.html.
    bundle.file("www/index.html", "<html></html>");
  }
  void TearDown() override {
    // The controller goes first, while the session is still open. Work left in the queue is run
    // off at the end, so it can't land in the next test.
    controller.reset();
    session.end();
    LMRTimer::clearAll();
    lumora::dispatch::pumpPending();
  }

  // Writes the bundle, makes it the main bundle and loads the controller's view.
  template <typename T = LMRViewController>
  std::shared_ptr<T> start(const std::string& config) {
    bundle.config(config);
    // Has to happen before the controller loads its view, since the configuration and the pages
    // are taken from the main bundle.
    lumora::Bundle::setMainBundle(std::make_shared<lumora::Bundle>(bundle.build()));
    auto made = LMRViewController::create<T>();
    // The fixture and the returned pointer both own the controller. A test that wants
    // controller.reset() to destroy it must not hold on to the return value.
    controller = made;
    // Asking for the view makes the controller load it. Engine, start-up plugins and start page
    // all follow within this call, so tests can check events() as soon as start() returns.
    controller->view();
    return made;
  }
  // Null when there is no engine or when it isn't a TestEngine.
  std::shared_ptr<TestEngine> engine() const { return std::dynamic_pointer_cast<TestEngine>(controller->webViewEngine()); }
  std::string www(const std::string& file) const {
    // fs::canonical resolves links in the temporary path, so the text matches what the controller
    // loads. It throws for a missing file, so ask only for files already on disk.
    return lumora::URL::fileURL(fs::canonical(dir.file("App.bundle/www/" + file)).string())->absoluteString();
  }
  void post(const char* name) { lumora::NotificationCenter::defaultCenter().post(name); }

  lumora::AppSession session;
  lumora::test::TempDir dir;
  // Built from `dir`, so it must stay declared after it.
  lumora::test::AppBundleBuilder bundle{dir};
  std::shared_ptr<LMRViewController> controller;
};

// Feature "a" repeats "A" in another case, so StartA is due to start twice: its timer runs twice,
// but it is initialised once. B carries onload as an attribute, spelled "True", on the same param
// as its class, and that counts as well.
TEST_F(ViewControllerTest, StartsTheStartupPluginsInOrderOnceEachWithTimersThenLoadsTheStartPage) {
  lumora::LogCapture log;
  start(configWith(R"(
      <feature name="A"><param name="ios-package" value="StartA"/><param name="onload" value="true"/></feature>
      <feature name="B"><param name="ios-package" value="StartB" onload="True"/></feature>
      <feature name="Lazy"><param name="ios-package" value="Lazy"/></feature>
      <feature name="a"><param name="onload" value="true"/></feature>)"));

  // The engine exists before the start-up plugins; the page loads after them.
  ASSERT_TRUE(engine());
  EXPECT_EQ(events(), (std::vector<std::string>{"StartA init with engine", "StartB init with engine",
                                                "load " + www("index.html")}));
  EXPECT_EQ(engine()->loadedRequests.at(0).timeoutInterval, 20.0);
  std::vector<std::string> timers;
  for (const auto& line : log.lines()) {
    // Cuts off the elapsed time, which varies. "[LMRTimer]" takes up the first 10 characters, so
    // the search from 10 finds the bracket that closes the name: in "[LMRTimer][a] ..." that is
    // index 12, and 13 characters are kept.
    if (startsWith(line, "[LMRTimer]")) timers.push_back(line.substr(0, line.find(']', 10) + 1));
  }
  // The total comes last because it is stopped only after the plugins' own timers.
  EXPECT_EQ(timers, (std::vector<std::string>{"[LMRTimer][a]", "[LMRTimer][b]", "[LMRTimer][a]",
                                              "[LMRTimer][TotalPluginStartup]"}));

  // Other plugins are made on first use, once.
  EXPECT_EQ(controller->pluginObjects().count("Lazy"), 0u);
  // Found in spite of the case. The second lookup, spelled differently, must return the same
  // object and not initialise another.
  auto lazy = controller->getCommandInstance("LAZY");
  ASSERT_TRUE(lazy);
  EXPECT_EQ(controller->getCommandInstance("lazy"), lazy);
  EXPECT_EQ(std::count(events().begin(), events().end(), "Lazy init with engine"), 1);
  EXPECT_EQ(lazy->viewController(), controller);
  EXPECT_FALSE(controller->getCommandInstance("unmapped"));
}

TEST_F(ViewControllerTest, ReadsSettingsPluginMapAndDefaults) {
  start(configWith(R"(<preference name="DisallowOverscroll" value="true"/>
                      <feature name="Console"><param name="ios-package" value="LMRLogger"/></feature>)"));
  // Setting and feature names are stored in lower case, so the lookup uses that form; values such
  // as "LMRLogger" keep their case.
  EXPECT_EQ(controller->settings().value("disallowoverscroll", ""), "true");
  EXPECT_EQ(controller->pluginsMap().value("console", ""), "LMRLogger");
  EXPECT_EQ(controller->startPage(), "index.html");
  EXPECT_EQ(controller->wwwFolderName(), "www");
  EXPECT_TRUE(controller->configParser());
  // Being a child of the controller's view is what puts the web view on screen.
  EXPECT_EQ(controller->webView()->superview(), controller->view());
}

struct StartPageCase {
  const char* name;
  std::string content;   // <content src>, empty for none
  std::string errorUrl;  // "ErrorUrl" preference, empty for none
  std::string expectedEvent;  // with {www} for the bundle's www folder URL
};

class StartPageTest : public ViewControllerTest, public ::testing::WithParamInterface<StartPageCase> {};

TEST_P(StartPageTest, LoadsTheStartPageOrTheErrorPage) {
  const auto& c = GetParam();
  // Written for every case, so it is the ErrorUrl preference alone that decides whether the page
  // is used.
  bundle.file("www/error.html", "<html></html>");
  std::string body;
  if (!c.content.empty()) body += "<content src=\"" + c.content + "\"/>";
  if (!c.errorUrl.empty()) body += "<preference name=\"ErrorUrl\" value=\"" + c.errorUrl + "\"/>";
  lumora::LogCapture log;
  start(configWith(body));
  std::string expected = c.expectedEvent;
  // The folder's URL is only known at run time. It is made by cutting the 10 characters of
  // "index.html" off that file's URL, which leaves the closing slash in place; the 5 replaced
  // characters are the placeholder.
  if (auto at = expected.find("{www}"); at != std::string::npos) {
    std::string base = www("index.html");
    expected.replace(at, 5, base.substr(0, base.size() - std::string("index.html").size()));
  }
  // Exactly one load: a missing start page must lead straight to the error, without an attempt at
  // the page itself.
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0], expected);
  if (c.content == "missing.html") {
    EXPECT_TRUE(log.contains("ERROR: Start Page at 'www/missing.html' was not found."));
  }
}

// A query or fragment is not part of the file name looked up, yet it is kept in the URL. An
// ErrorUrl that names a bundled file becomes a file URL and a full URL stays as it is; both
// receive the message in "error", with spaces written as %20.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartPageTest,
    ::testing::Values(
        StartPageCase{"Default", "", "", "load {www}index.html"},
        StartPageCase{"Fragment", "index.html#/login", "", "load {www}index.html#/login"},
        StartPageCase{"QueryAndFragment", "index.html?a=1&amp;b=2#top", "", "load {www}index.html?a=1&b=2#top"},
        StartPageCase{"FullURL", "https://example.org/app?x=1", "", "load https://example.org/app?x=1"},
        StartPageCase{"MissingWithoutErrorUrl", "missing.html", "",
                      "html <html><body> ERROR: Start Page at 'www/missing.html' was not found. </body></html>"},
        StartPageCase{"MissingWithErrorPage", "missing.html", "error.html",
                      "load {www}error.html?error=ERROR:%20Start%20Page%20at%20'www/missing.html'%20was%20not%20found."},
        StartPageCase{"MissingWithErrorURL", "missing.html", "https://example.org/oops",
                      "load https://example.org/oops?error=ERROR:%20Start%20Page%20at%20'www/missing.html'%20was%20not%20found."}),
    [](const auto& info) { return std::string(info.param.name); });

struct EngineCase {
  const char* name;
  std::string preferred;  // "LumoraWebViewEngine", empty for none
  std::string fallback;   // "LumoraDefaultWebViewEngine"
  const char* expectedType;
};

class EngineChoiceTest : public ViewControllerTest, public ::testing::WithParamInterface<EngineCase> {};

TEST_P(EngineChoiceTest, FallsBackToTheDefaultEngine) {
  const auto& c = GetParam();
  std::string body;
  if (!c.preferred.empty()) body = "<preference name=\"LumoraWebViewEngine\" value=\"" + c.preferred + "\"/>";
  start(configWith(body, c.fallback));
  auto engineObject = controller->webViewEngine();
  ASSERT_TRUE(engineObject);
  // On a reference to a polymorphic object typeid gives the actual class. A cast would not do
  // here: RefusingEngine derives from TestEngine, so wrongly keeping it would go unnoticed.
  const auto& e = *engineObject;
  EXPECT_EQ(typeid(e).name(), std::string(c.expectedType));
}

// The default engine is used when the preferred one refuses the request, when its name isn't
// registered and when no name is given. A preferred engine that accepts wins over the default.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineChoiceTest,
    ::testing::Values(EngineCase{"Preferred", "RefusingEngine", "TestEngine", typeid(TestEngine).name()},
                      EngineCase{"UnknownPreferred", "NoSuchEngine", "TestEngine", typeid(TestEngine).name()},
                      EngineCase{"AcceptingPreferred", "PluginEngine", "TestEngine", typeid(PluginEngine).name()},
                      EngineCase{"DefaultOnly", "", "PluginEngine", typeid(PluginEngine).name()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewControllerTest, AnEnginePluginIsRegisteredUnderThePreferredClassNameEvenWhenTheDefaultWasUsed) {
  start(R"(<app><preference name="LumoraWebViewEngine" value="NoSuchEngine"/>
               <preference name="LumoraDefaultWebViewEngine" value="PluginEngine"/></app>)");
  auto engineObject = std::dynamic_pointer_cast<PluginEngine>(controller->webViewEngine());
  ASSERT_TRUE(engineObject);
  // The key is the name from the configuration, not the class that was made, so code looking the
  // engine up by its configured name finds it even after the fallback.
  EXPECT_EQ(controller->pluginObjects().at("NoSuchEngine"), std::static_pointer_cast<LMRPlugin>(engineObject));
  // The first event of all, hence before the start page is loaded.
  EXPECT_EQ(events().at(0), "PluginEngine init");
  EXPECT_EQ(engineObject->viewController(), controller);
}

TEST_F(ViewControllerTest, WithoutAnyEngineClassItRunsWithoutAWebView) {
  lumora::LogCapture log;
  start(R"(<app><preference name="LumoraWebViewEngine" value="Nope"/>
               <preference name="LumoraDefaultWebViewEngine" value="NopeEither"/></app>)");
  EXPECT_FALSE(controller->webViewEngine());
  EXPECT_FALSE(controller->webView());
  EXPECT_TRUE(log.contains("No web view engine could be made (tried 'Nope' and 'NopeEither'); running without a web view."));
  // Events still work without a page.
  post(lumora::kApplicationWillResignActiveNotification);
  post(LMRPageDidLoadNotification);
}

TEST_F(ViewControllerTest, DocumentEventsRunAtOnceOrAtTheNextTurnAfterRestoringALostPage) {
  start(configWith(""));
  // Runs off what loading left in the queue, so that it can't show up among the events of the
  // first step.
  lumora::dispatch::pumpPending();
  events().clear();
  // Builds the expected entry. The text is pasted between the parentheses of fireDocumentEvent, so
  // "'pause', null, true" stands for three arguments.
  auto eval = [](const char* event) {
    return std::string("eval try{lumora.require('lumora/exec').nativeEvalAndFetch(function(){lumora.fireDocumentEvent(") +
           event + ");})}catch(e){console.log('exception nativeEvalAndFetch : '+e);};";
  };

  struct Step {
    const char* notification;
    const char* event;
    bool atOnce;
  };
  // The two events on the way out run inside the post itself; the two on the way back wait until
  // the queue is next pumped.
  for (const Step& step : {Step{lumora::kApplicationWillResignActiveNotification, "'resign'", true},
                           Step{lumora::kApplicationDidEnterBackgroundNotification, "'pause', null, true", true},
                           Step{lumora::kApplicationWillEnterForegroundNotification, "'resume'", false},
                           Step{lumora::kApplicationDidBecomeActiveNotification, "'active'", false}}) {
    SCOPED_TRACE(step.notification);
    events().clear();
    // Set again for every step, because the reload gives the engine a page once more. The last
    // check below depends on that: it expects no further load.
    engine()->currentURL = lumora::URL::parse("about:blank");  // the web view lost its page
    post(step.notification);
    if (step.atOnce) {
      // The reload has to come before the event.
      EXPECT_EQ(events(), (std::vector<std::string>{"load " + www("index.html"), eval(step.event)}));
    } else {
      EXPECT_EQ(events(), (std::vector<std::string>{"load " + www("index.html")}));
      lumora::dispatch::pumpPending();
      EXPECT_EQ(events(), (std::vector<std::string>{"load " + www("index.html"), eval(step.event)}));
    }
    // The reload uses the same time limit as the first load.
    EXPECT_EQ(engine()->loadedRequests.back().timeoutInterval, 20.0);
  }

  // A page that is still there is left alone.
  events().clear();
  post(lumora::kApplicationWillResignActiveNotification);
  EXPECT_EQ(events(), (std::vector<std::string>{eval("'resign'")}));
}

TEST_F(ViewControllerTest, FirstPageLoadShowsTheWebViewAndFadesTheLaunchViewAfterTheDelay) {
  start(configWith(R"(<preference name="SplashScreenDelay" value="300"/>
                      <preference name="FadeSplashScreenDuration" value="100"/>)"));
  auto launch = controller->launchView();
  ASSERT_TRUE(launch);
  // The launch view covers the controller's view, above the web view.
  EXPECT_EQ(launch->frame(), controller->view()->bounds());
  // Later subviews are drawn over earlier ones, so last means on top and first means at the
  // bottom.
  EXPECT_EQ(controller->view()->subviews().back(), launch);
  EXPECT_EQ(controller->view()->subviews().front(), controller->webView());
  EXPECT_EQ(launch->alpha(), 0.0);
  EXPECT_TRUE(controller->webView()->hidden());

  // The launch view starts out transparent here, so it is made opaque by hand; otherwise there
  // would be no fade to watch.
  launch->setAlpha(1);
  // Read before the notification is posted, so the measured time can't come out shorter than the
  // real wait.
  auto loaded = std::chrono::steady_clock::now();
  post(LMRPageDidLoadNotification);
  EXPECT_FALSE(controller->webView()->hidden());
  // Timers never fire early, so only lower bounds are checked: however slow the machine,
  // the fade starts no sooner than the delay...
  ASSERT_TRUE(lumora::dispatch::pumpUntil([&] { return launch->alpha() < 1.0; }));
  EXPECT_GE(std::chrono::steady_clock::now() - loaded, std::chrono::milliseconds(300));
  // ...and takes at least 250 ms (100 is raised to 250).
  ASSERT_TRUE(lumora::dispatch::pumpUntil([&] { return launch->alpha() == 0.0; }));
  // The 300 ms delay plus the 250 ms fade.
  EXPECT_GE(std::chrono::steady_clock::now() - loaded, std::chrono::milliseconds(550));
}

TEST_F(ViewControllerTest, BackgroundsAreTheAppsNamedColoursWithTheirFallbacks) {
  // Makes the contents of a colour set in which only red varies. It gives no alpha, and the
  // colours expected below have an alpha of 1.
  auto colorset = [](const char* red) {
    return std::string(R"({"colors":[{"idiom":"universal","color":{"components":{"red":")") + red +
           R"(","green":"0","blue":"0"}}}]})";
  };
  // The web view takes BackgroundColor, or else the system background. The launch view prefers the
  // splash colour, then BackgroundColor, then the system background, so row two shows 0.5 in both
  // and row three differs.
  struct Case {
    bool background, splash;
    lumora::ui::Color web, launch;
  } cases[] = {
      {false, false, lumora::ui::Color::systemBackground(), lumora::ui::Color::systemBackground()},
      {true, false, {0.5, 0, 0, 1}, {0.5, 0, 0, 1}},
      {true, true, {0.5, 0, 0, 1}, {0.25, 0, 0, 1}},
      {false, true, lumora::ui::Color::systemBackground(), {0.25, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    // Removes the colours of the previous round, which would otherwise still be found in the
    // bundle. The first round has nothing to remove.
    fs::remove_all(dir.file("App.bundle/Assets.xcassets"), ignored);
    if (c.background) dir.write("App.bundle/Assets.xcassets/BackgroundColor.colorset/Contents.json", colorset("0.5"));
    if (c.splash) {
      dir.write("App.bundle/Assets.xcassets/SplashScreenBackgroundColor.colorset/Contents.json", colorset("0.25"));
    }
    start(configWith(""));
    EXPECT_EQ(controller->webView()->backgroundColor(), c.web) << c.background << c.splash;
    EXPECT_EQ(controller->launchView()->backgroundColor(), c.launch) << c.background << c.splash;
    // Ends this controller before the next round replaces the bundle, so two are never alive
    // together.
    controller.reset();
  }
}

TEST_F(ViewControllerTest, LaunchViewStaysWhenAutoHideIsOff) {
  start(configWith(R"(<preference name="AutoHideSplashScreen" value="false"/>)"));
  controller->launchView()->setAlpha(1);
  post(LMRPageDidLoadNotification);
  EXPECT_FALSE(controller->webView()->hidden());
  // Keeps the queue running for 300 ms, so that a fade started by mistake would have time to show
  // in the alpha. Checking at once would prove nothing.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  lumora::dispatch::pumpUntil([&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_EQ(controller->launchView()->alpha(), 1.0);

  // Shown and hidden on request, each over the minimum fade.
  controller->showLaunchScreen(false);
  // Starts from the opaque view set above, so reaching 0 means that the request itself did the
  // hiding.
  ASSERT_TRUE(lumora::dispatch::pumpUntil([&] { return controller->launchView()->alpha() == 0.0; }));
}

struct OrientationCase {
  const char* name;
  Value orientations;  // null: not in Info.plist
  // One bit per orientation, 1 shifted left by its number: landscape left is 4, so its mask is 16,
  // and all four together are 2 + 4 + 8 + 16 = 30.
  unsigned mask;
};

class OrientationTest : public ViewControllerTest, public ::testing::WithParamInterface<OrientationCase> {};

TEST_P(OrientationTest, MaskFollowsInfoPlist) {
  const auto& c = GetParam();
  // Null leaves the key out of Info.plist altogether, while an empty array is written as an empty
  // list. The two are separate cases.
  if (!c.orientations.is_null()) bundle.info("UISupportedInterfaceOrientations", c.orientations);
  start(configWith(""));
  EXPECT_EQ(controller->supportedInterfaceOrientations(), c.mask);
  EXPECT_TRUE(controller->shouldAutorotate());
}

// A list that is empty, absent or holds only unknown names falls back to portrait, 1 shifted left
// by 1, which is 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrientationTest,
    ::testing::Values(
        OrientationCase{"LandscapeLeftOnly", Value::array({"UIInterfaceOrientationLandscapeLeft"}), 16},
        OrientationCase{"EmptyList", Value::array(), 2}, OrientationCase{"Absent", Value(), 2},
        OrientationCase{"UnknownNamesOnly", Value::array({"Sideways"}), 2},
        OrientationCase{"All", Value::array({"UIInterfaceOrientationPortrait", "UIInterfaceOrientationPortraitUpsideDown",
                                             "UIInterfaceOrientationLandscapeRight", "UIInterfaceOrientationLandscapeLeft"}),
                        30}),
    [](const auto& info) { return std::string(info.param.name); });

// An unknown name is skipped without leaving a gap, and the numbers are not sorted: three names
// give 3 and then 1.
TEST(ViewControllerOrientations, NamesBecomeNumbersInListOrder) {
  EXPECT_EQ(LMRViewController::parseInterfaceOrientations(
                Value::array({"UIInterfaceOrientationLandscapeRight", "x", "UIInterfaceOrientationPortrait"})),
            (std::vector<int>{3, 1}));
}

// The controller answers the orientation questions from what Info.plist lists.
TEST_F(ViewControllerTest, SupportsTheOrientationsInfoPlistLists) {
  bundle.info("UISupportedInterfaceOrientations",
              Value::array({"UIInterfaceOrientationLandscapeRight", "UIInterfaceOrientationLandscapeLeft"}));
  start(configWith(""));
  EXPECT_TRUE(controller->supportsOrientation(3));   // landscape right
  EXPECT_TRUE(controller->supportsOrientation(4));   // landscape left
  EXPECT_FALSE(controller->supportsOrientation(1));  // portrait
  EXPECT_FALSE(controller->supportsOrientation(2));  // upside down
}

TEST_F(ViewControllerTest, MemoryWarningIsWithheldWhilePluginsArePending) {
  // The typed pointer is kept to read the counter, which the fixture's base pointer does not
  // offer.
  auto purging = start<PurgeCounting>(configWith(R"(
      <feature name="A"><param name="ios-package" value="StartA" onload="true"/></feature>
      <feature name="B"><param name="ios-package" value="StartB" onload="true"/></feature>)"));
  // Plugin objects are filed under their class name, not under the feature name "A".
  controller->pluginObjects().at("StartA")->setHasPendingOperation(true);
  controller->pluginObjects().at("StartB")->setHasPendingOperation(true);
  {
    lumora::LogCapture log;
    controller->didReceiveMemoryWarning();
    EXPECT_EQ(purging->purges, 0);
    // Both plugins have to be named, so the controller must not stop looking at the first pending
    // one.
    EXPECT_TRUE(log.contains("Plugin 'StartA' has a pending operation, memory purge is delayed for didReceiveMemoryWarning."));
    EXPECT_TRUE(log.contains("Plugin 'StartB' has a pending operation, memory purge is delayed for didReceiveMemoryWarning."));
  }
  controller->pluginObjects().at("StartA")->setHasPendingOperation(false);
  controller->pluginObjects().at("StartB")->setHasPendingOperation(false);
  controller->didReceiveMemoryWarning();
  // One and not two: the withheld warning did not count, and only the second call got through.
  EXPECT_EQ(purging->purges, 1);
}

TEST_F(ViewControllerTest, TerminationEmptiesTheAppContainersTmpOnlyAndNeverFollowsLinks) {
  auto container = std::make_shared<lumora::AppContainer>(dir.file("container"));
  ASSERT_TRUE(container->createDirectories());
  // Termination clears the tmp folder of the current container, so this must be set before the
  // notification is posted.
  lumora::AppContainer::setCurrent(container);
  dir.write("container/tmp/a.txt", "a");
  dir.write("container/tmp/nested/deeper/b.txt", "b");
  dir.write("outside/keep.txt", "keep");
  // The link must be removed as an entry of tmp while the folder it points to keeps its contents;
  // the two checks on tmp and keep.txt cover both halves.
  fs::create_directory_symlink(dir.file("outside"), dir.file("container/tmp/link"));
  dir.write("container/Documents/doc.txt", "doc");
  start(configWith(""));

  post(lumora::kApplicationWillTerminateNotification);
  EXPECT_TRUE(fs::is_empty(container->tmp()));
  EXPECT_TRUE(fs::exists(dir.file("outside/keep.txt")));
  EXPECT_TRUE(fs::exists(dir.file("container/Documents/doc.txt")));
}

TEST_F(ViewControllerTest, TerminationLogsEntriesThatCannotBeRemoved) {
  // Permission bits don't hold root back, so the removal would succeed and nothing would be
  // logged.
  if (geteuid() == 0) GTEST_SKIP() << "root removes read-only entries";
  auto container = std::make_shared<lumora::AppContainer>(dir.file("container"));
  ASSERT_TRUE(container->createDirectories());
  lumora::AppContainer::setCurrent(container);
  dir.write("container/tmp/locked/file.txt", "x");
  // Without write permission on the folder its entries can be listed but not removed, so deleting
  // file.txt fails.
  fs::permissions(dir.file("container/tmp/locked"), fs::perms::owner_read | fs::perms::owner_exec);
  start(configWith(""));
  lumora::LogCapture log;
  post(lumora::kApplicationWillTerminateNotification);
  // Write permission is given back before the check, so the temporary folder can be cleaned up
  // whatever the outcome.
  fs::permissions(dir.file("container/tmp/locked"), fs::perms::owner_all);
  // The match stops at "(error: " because the rest is the system's own wording.
  EXPECT_TRUE(log.containsSubstring("Failed to delete: " + dir.file("container/tmp/locked/file.txt") + " (error: "));
}

TEST_F(ViewControllerTest, ViewLifeCycleIsPostedAfterThePlatformsOwnHandling) {
  std::vector<std::string> posted;
  // Only its address matters: it identifies the observer when subscribing and again when
  // unsubscribing.
  int owner = 0;
  auto& center = lumora::NotificationCenter::defaultCenter();
  for (const char* name : {LMRViewWillAppearNotification, LMRViewDidAppearNotification,
                           LMRViewWillTransitionToSizeNotification}) {
    center.addObserver(&owner, name, nullptr, [&posted](const lumora::Notification& n) {
      std::string entry = n.name;
      // Only a notification that carries a size gets a number, so the two appearance entries stay
      // bare names.
      if (auto size = n.objectAs<ui::Size>()) entry += " " + std::to_string(int(size->width));
      posted.push_back(entry);
    });
  }
  start(configWith(""));
  auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
  window->setRootViewController(controller);
  window->makeKeyAndVisible();
  lumora::dispatch::pumpPending();
  window->transitionToSize({667, 375});
  // The callbacks hold a reference to the local `posted`, so they must be gone before this
  // function returns.
  center.removeObserver(&owner);
  ui::Application::sharedApplication().reset();
  // Exactly three entries in this order; the new width of 667 shows that the size passed to the
  // window arrived with the notification.
  EXPECT_EQ(posted, (std::vector<std::string>{LMRViewWillAppearNotification, LMRViewDidAppearNotification,
                                              std::string(LMRViewWillTransitionToSizeNotification) + " 667"}));
}

TEST_F(ViewControllerTest, TeardownDisposesPluginsThenBlanksTheEngineThenRemovesTheWebView) {
  start(configWith(R"(<feature name="A"><param name="ios-package" value="StartA" onload="true"/></feature>)"));
  // Held weakly, so that the test itself doesn't keep the engine alive and the expiry check means
  // something.
  std::weak_ptr<LMRWebViewEngineProtocol> weakEngine = controller->webViewEngine();
  // These are strong pointers on purpose: web view, queue and plugin must outlive the controller
  // so that their state can be examined afterwards.
  auto web = controller->webView();
  auto queue = controller->commandQueue();
  auto plugin = controller->pluginObjects().at("StartA");
  events().clear();

  controller.reset();
  // The plugin goes first, while the engine is still there, and then the engine is given a blank
  // page.
  EXPECT_EQ(events(), (std::vector<std::string>{"StartA dispose", "html about:blank"}));
  EXPECT_FALSE(web->superview());
  EXPECT_TRUE(weakEngine.expired());
  EXPECT_FALSE(plugin->viewController());
  // The queue is still alive but has no controller to find a plugin with, so it reports that the
  // command was not executed.
  EXPECT_FALSE(queue->execute(LMRInvokedUrlCommand::commandFromJson(*lumora::parseJson(R"(["c","A","x",[]])")).value()));
  // No longer subscribed.
  events().clear();
  post(lumora::kApplicationWillResignActiveNotification);
  post(LMRPageDidLoadNotification);
  // A handler still subscribed would have left a load or an evaluation here.
  EXPECT_TRUE(events().empty());
}

}  // namespace
