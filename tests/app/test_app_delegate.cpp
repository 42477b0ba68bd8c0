// The application delegates: window and root controller at launch, launch
// extensions around the app's own launch, URLs opened from outside.
#include <gtest/gtest.h>

#include "app/AppDelegate.h"
#include "app/LMRAppDelegate.h"
#include "app/MainViewController.h"
#include "bridge/LMRPlugin.h"
#include "bridge/LMRWebViewEngineRegistry.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/Application.h"
#include "support/RecordingEngine.h"
#include "support/TempDir.h"

using lumora::Value;
namespace ui = lumora::ui;

namespace {

// Builds its view in the constructor, from the frame it is given, so the controller already has an
// engine view to place when it loads.
class AppTestEngine : public lumora::test::RecordingEngine {
 public:
  explicit AppTestEngine(const ui::Rect& frame) { view = std::make_shared<ui::View>(frame); }
};
// Runs during static initialisation, before any test body, so the name can be resolved when a
// controller looks up its engine. Only the side effect matters, hence the unused variable.
[[maybe_unused]] const bool registered = LMRWebViewEngineRegistry::shared().registerClass<AppTestEngine>("AppTestEngine");

class AppDelegateTest : public ::testing::Test {
 protected:
  // The preference names AppTestEngine, so launches in these tests get a recording engine instead
  // of a real web view. The bundle has to be the main one before a delegate launches, because that
  // is when its configuration is needed.
  void SetUp() override {
    session.freshApplication();
    lumora::test::AppBundleBuilder builder(dir);
    builder.config(R"(<app><preference name="LumoraDefaultWebViewEngine" value="AppTestEngine"/></app>)")
        .file("www/index.html", "<html></html>");
    lumora::Bundle::setMainBundle(std::make_shared<lumora::Bundle>(builder.build()));
  }
  // Ends the session first, then runs what is still queued on the main queue, so no block left by
  // one test runs inside the next.
  void TearDown() override {
    session.end();
    lumora::dispatch::pumpPending();
  }
  lumora::AppSession session;
  lumora::test::TempDir dir;
};

TEST_F(AppDelegateTest, TheFrameworkDelegateShowsAPlainControllerInAKeyWindow) {
  auto delegate = std::make_shared<LMRAppDelegate>();
  auto& app = ui::Application::sharedApplication();
  EXPECT_TRUE(app.launch(delegate));
  ASSERT_TRUE(delegate->window());
  EXPECT_EQ(app.keyWindow(), delegate->window());
  EXPECT_EQ(delegate->window()->frame(), ui::Screen::mainScreen().bounds());
  auto root = delegate->window()->rootViewController();
  ASSERT_TRUE(root);
  const auto& controller = *root;
  // Through a reference to a polymorphic object typeid gives the dynamic type, so this demands
  // exactly LMRViewController; a subclass would fail here although it would pass a dynamic cast.
  EXPECT_EQ(typeid(controller), typeid(LMRViewController));
  EXPECT_EQ(root, delegate->viewController());
  // Showing the window loaded the view, which started the web application.
  EXPECT_TRUE(root->isViewLoaded());
  // The cast succeeds only if the preference in config.xml chose the engine; any other engine
  // gives null and stops the test before the dereference below.
  auto engine = std::dynamic_pointer_cast<AppTestEngine>(delegate->viewController()->webViewEngine());
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->loadedRequests.size(), 1u);
  EXPECT_EQ(delegate->viewController()->launchView()->alpha(), 0.0);
}

TEST_F(AppDelegateTest, TheAppsDelegateShowsMainViewControllerWithTheLaunchViewVisible) {
  auto delegate = std::make_shared<AppDelegate>();
  ui::Application::sharedApplication().launch(delegate);
  auto main = std::dynamic_pointer_cast<MainViewController>(delegate->viewController());
  ASSERT_TRUE(main);
  EXPECT_EQ(delegate->window()->rootViewController(), main);
  // The opposite of the framework delegate's launch, after which the launch view has alpha 0.
  EXPECT_EQ(main->launchView()->alpha(), 1.0);
}

// Records where it runs relative to the app's own launch.
std::vector<std::string>& launchLog() {
  // Lives for the whole process, so a test has to clear it before it compares the contents.
  static std::vector<std::string> log;
  return log;
}

// N tells the instances apart in the log, and also sets the answer: instance 2 reports failure.
template <int N>
class Wrapper : public AppDelegateExtension {
 public:
  bool didFinishLaunchingWithOptions(AppDelegate& delegate, ui::Application& app, const Value& options,
                                     const std::function<bool()>& launch) override {
    // The suffix shows how far the launch has come: before launch() there is no view controller
    // yet, so a plain "before 1" is expected.
    launchLog().push_back("before " + std::to_string(N) + (delegate.viewController() ? " with screen" : ""));
    bool result = launch();
    launchLog().push_back("after " + std::to_string(N) + (delegate.viewController() ? " with screen" : "") +
                          (delegate.window() && delegate.window()->isKeyWindow() ? " shown" : ""));
    // With N = 2 this is false even when the launch succeeded. Instance 1 then returns false &&
    // true, which is false, so the test can see that the inner answer was passed out.
    return result && N != 2;
  }
  void applicationDidEnterBackground(AppDelegate&, ui::Application&) override {
    launchLog().push_back("background " + std::to_string(N));
  }
};

TEST_F(AppDelegateTest, ExtensionsWrapTheAppsOwnLaunchInRegistrationOrder) {
  // Only this test's extensions: the ones the program registers are put back at the end.
  auto saved = AppDelegate::registeredExtensions();
  AppDelegate::setRegisteredExtensions({});
  launchLog().clear();
  AppDelegate::registerExtension("Outer", [] { return std::make_shared<Wrapper<1>>(); });
  AppDelegate::registerExtension("Inner", [] { return std::make_shared<Wrapper<2>>(); });
  // Has to stand between registering and unregistering: the delegate takes its extensions when it
  // is made and keeps them afterwards, as the log below shows.
  auto delegate = std::make_shared<AppDelegate>();
  AppDelegate::unregisterExtension("Outer");
  AppDelegate::unregisterExtension("Inner");
  auto& app = ui::Application::sharedApplication();
  // The inner extension's answer comes through the outer one.
  EXPECT_FALSE(app.launch(delegate));
  // Extension 1 logs, its launch() enters extension 2, whose launch() runs the app's own launch;
  // the "after" entries then come out in reverse. Both see the screen and the key window, since
  // the app's part is finished by then.
  EXPECT_EQ(launchLog(), (std::vector<std::string>{"before 1", "before 2", "after 2 with screen shown",
                                                   "after 1 with screen shown"}));
  launchLog().clear();
  app.enterBackground();
  // Later events are not nested: each extension is simply called in registration order.
  EXPECT_EQ(launchLog(), (std::vector<std::string>{"background 1", "background 2"}));
  // Delegates made after unregistering have no extensions.
  EXPECT_TRUE(AppDelegate().extensions().empty());
  // The expectations above do not leave the test when they fail, so the program's own extensions
  // are put back then too.
  AppDelegate::setRegisteredExtensions(std::move(saved));
}

struct OpenURLCase {
  const char* name;
  Value options;
  Value expected;  // the dictionary posted
};

class OpenURLTest : public AppDelegateTest, public ::testing::WithParamInterface<OpenURLCase> {};

// The observers capture locals by reference, and the address of owner serves only as the key under
// which both are removed again.
TEST_P(OpenURLTest, PostsTheURLThenTheDictionary) {
  const auto& c = GetParam();
  std::vector<std::string> posted;
  Value dictionary;
  int owner = 0;
  auto& center = lumora::NotificationCenter::defaultCenter();
  center.addObserver(&owner, LMRPluginHandleOpenURLNotification, nullptr, [&](const lumora::Notification& n) {
    auto url = n.objectAs<lumora::URL>();
    // A missing or wrongly typed object shows up as "url ?" in the list instead of being
    // dereferenced.
    posted.push_back(std::string("url ") + (url ? url->absoluteString() : "?"));
  });
  center.addObserver(&owner, LMRPluginHandleOpenURLWithAppSourceAndAnnotationNotification, nullptr,
                     [&](const lumora::Notification& n) {
                       posted.push_back("dictionary");
                       if (auto object = n.objectAs<Value>()) dictionary = *object;
                       // Compared after the assignment above, so the notification must carry the
                       // same dictionary as its object and as its user info.
                       EXPECT_EQ(n.userInfo, dictionary);
                     });
  LMRAppDelegate delegate;
  auto& app = ui::Application::sharedApplication();
  EXPECT_TRUE(delegate.openURL(app, lumora::URL::parse("myapp://open?x=1"), c.options));
  // Without a URL the answer is false and nothing may be posted: the list checked below still
  // holds just the two entries of the first call.
  EXPECT_FALSE(delegate.openURL(app, std::nullopt, c.options));
  center.removeObserver(&owner);
  EXPECT_EQ(posted, (std::vector<std::string>{"url myapp://open?x=1", "dictionary"}));
  EXPECT_EQ(dictionary, c.expected);
}

// An option that is absent leaves its key out of the dictionary, and one with no place in it, such
// as "other", is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenURLTest,
    ::testing::Values(
        OpenURLCase{"NoOptions", Value::object(), Value{{"url", "myapp://open?x=1"}}},
        OpenURLCase{"SourceAndAnnotation",
                    Value{{ui::kOpenURLOptionsSourceApplicationKey, "com.example.mail"},
                          {ui::kOpenURLOptionsAnnotationKey, Value{{"k", 1}}},
                          {"other", true}},
                    Value{{"url", "myapp://open?x=1"},
                          {"sourceApplication", "com.example.mail"},
                          {"annotation", Value{{"k", 1}}}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
