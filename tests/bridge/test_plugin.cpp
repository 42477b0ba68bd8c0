/*
 * Exercises the life of a plugin: registration under a class name, creation on first request
 * through the controller, delivery of notifications to its hooks, running of actions, disposal and
 * resources. The fixture maps plugin names to class names; the controller looks up the registered
 * class, creates the object and keeps it by class name, and the queue finds actions by name on
 * that object. The small plugin classes record what reaches them in public counters that the tests
 * read. The notification center, main bundle and application delegate are shared by the whole
 * process, so tests that replace the delegate put the old one back.
 */
#include "BridgeFixture.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/URL.h"
#include "support/TempDir.h"

using namespace bridgetest;
using lumora::LogCapture;
using lumora::NotificationCenter;
using lumora::Value;

namespace {

// Counts its hooks and checks what is set when pluginInitialize runs.
class LifePlugin : public LMRPlugin {
 public:
  // Counts live objects, ChildPlugin included, so zero proves that the last one was destroyed.
  static inline int instances = 0;
  LifePlugin() { ++instances; }
  ~LifePlugin() override { --instances; }
  void pluginInitialize() override {
    // Noted at the moment of the call, since checking later would not show whether these were set
    // before pluginInitialize ran.
    initialized = viewController() && commandDelegate() && webViewEngine();
    ++initializeCalls;
  }
  void onAppTerminate() override { ++terminates; }
  void onMemoryWarning() override { ++memoryWarnings; }
  void onReset() override { ++resets; }
  void handleOpenURL(const lumora::Notification& n) override {
    // A notification whose object is not a URL leaves openedURL as it was.
    if (auto url = n.objectAs<lumora::URL>()) openedURL = url->absoluteString();
  }
  void ping(const LMRInvokedUrlCommand&) { ++pings; }

  bool initialized = false;
  int initializeCalls = 0, terminates = 0, memoryWarnings = 0, resets = 0, pings = 0;
  std::string openedURL;
};

// A subclass that keeps its parent's actions and adds its own.
class ChildPlugin : public LifePlugin {
 public:
  void pong(const LMRInvokedUrlCommand&) { ++pongs; }
  int pongs = 0;
};

namespace inner {
class Namespaced : public LMRPlugin {};
}  // namespace inner

class Unregistered : public LMRPlugin {};

// Registered only under a module-qualified name.
class ModulePlugin : public LMRPlugin {};

LMR_REGISTER_PLUGIN(LifePlugin) { actions.add("ping", &LifePlugin::ping); }
LMR_REGISTER_PLUGIN(ChildPlugin) {
  // Brings ping into the actions of ChildPlugin. It works one way: pong stays unknown to
  // LifePlugin.
  actions.inherit<LifePlugin>();
  actions.add("pong", &ChildPlugin::pong);
  // An action may also be a callable that takes the plugin by reference. It adds 10 where pong
  // adds 1, so the sum tells which of them ran.
  actions.add("lambda", [](ChildPlugin& p, const LMRInvokedUrlCommand&) { p.pongs += 10; });
}
// The given text, not the C++ name, becomes the class name. The body is empty because the class
// has no actions.
LMR_REGISTER_PLUGIN_AS(inner::Namespaced, "LMRNamespaced") {}
LMR_REGISTER_PLUGIN_AS(ModulePlugin, "MyApp.ModulePlugin") {}

// Any object with a stable address stands for a web view: only its identity matters.
std::shared_ptr<lumora::ui::View> fakeView() {
  // The returned pointer shares ownership of the int but is typed as a view. It may be compared
  // and passed on, never dereferenced.
  auto holder = std::make_shared<int>(0);
  return std::shared_ptr<lumora::ui::View>(holder, reinterpret_cast<lumora::ui::View*>(holder.get()));
}

class PluginTest : public BridgeTest {
 protected:
  void SetUp() override {
    // Has to run first, since the lines below use the engine and controller of the base fixture.
    BridgeTest::SetUp();
    engine->view = fakeView();
    controller->mapPluginName("life", "LifePlugin");
    controller->mapPluginName("child", "ChildPlugin");
    // Mapped on purpose to a class that is not registered, to reach the error path.
    controller->mapPluginName("ghost", "NoSuchPlugin");
    controller->mapPluginName("module", "ModulePlugin");
  }
  std::shared_ptr<LifePlugin> life() {
    // Asks for "Life" although "life" was mapped, so each use also relies on names matching
    // without case. The first call creates the plugin.
    return std::dynamic_pointer_cast<LifePlugin>(controller->getCommandInstance("Life"));
  }
};

}  // namespace

TEST_F(PluginTest, CreatedOnceOnFirstUseAndInitialisedWithEverythingSet) {
  auto plugin = life();
  ASSERT_TRUE(plugin);
  EXPECT_TRUE(plugin->initialized);
  EXPECT_EQ(plugin, life());
  EXPECT_EQ(plugin->initializeCalls, 1);
  // Objects are kept under the class name, not under the plugin name "life".
  EXPECT_EQ(controller->pluginObjects().count("LifePlugin"), 1u);
  EXPECT_EQ(plugin->className(), "LifePlugin");
  EXPECT_EQ(plugin->webView(), engine->view);

  // An unmapped name and a mapped name without a class both give null. For the second the log
  // names the class and the plugin name as the caller spelled it.
  EXPECT_FALSE(controller->getCommandInstance("unmapped"));
  LogCapture log;
  EXPECT_FALSE(controller->getCommandInstance("Ghost"));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"LMRPlugin class NoSuchPlugin (pluginName: Ghost) does not exist."});
}

// The checks directly follow the posts, so they rely on the hooks having run by the time post
// returns.
TEST_F(PluginTest, NotificationsReachTheHooks) {
  auto plugin = life();
  auto& center = NotificationCenter::defaultCenter();
  center.post(lumora::kApplicationWillTerminateNotification);
  center.post(lumora::kApplicationDidReceiveMemoryWarningNotification);
  center.post(LMRPluginHandleOpenURLNotification, *lumora::URL::parse("myapp://open?x=1"));
  EXPECT_EQ(plugin->terminates, 1);
  EXPECT_EQ(plugin->memoryWarnings, 1);
  EXPECT_EQ(plugin->openedURL, "myapp://open?x=1");

  // Only resets of the engine's own web view count.
  auto other = fakeView();
  // The view is posted both as the object and by its address; it differs from engine->view, so
  // onReset must not run.
  center.post(LMRPluginResetNotification, other, other.get());
  EXPECT_EQ(plugin->resets, 0);
  center.post(LMRPluginResetNotification, engine->view, engine->view.get());
  EXPECT_EQ(plugin->resets, 1);
  // The engine's current view is asked each time.
  engine->view = other;
  // The same view that was ignored above now counts, which would fail if the plugin had remembered
  // the engine's view when it was created.
  center.post(LMRPluginResetNotification, other, other.get());
  EXPECT_EQ(plugin->resets, 2);
}

TEST_F(PluginTest, DisposeClearsBackReferencesAndDestructionUnsubscribes) {
  {
    // This reference keeps the plugin alive after the controller is gone, so its cleared pointers
    // can be inspected. The block ends to drop it before the instances are counted.
    auto plugin = life();
    controller.reset();  // the view controller disposes its plugins
    EXPECT_FALSE(plugin->viewController());
    EXPECT_FALSE(plugin->commandDelegate());
    // Disposal clears the controller and the command delegate but leaves the engine set.
    EXPECT_TRUE(plugin->webViewEngine());
  }
  EXPECT_EQ(LifePlugin::instances, 0);
  NotificationCenter::defaultCenter().post(lumora::kApplicationWillTerminateNotification);  // nobody left to call
}

TEST_F(PluginTest, ActionsAreFoundByNameIncludingInheritedOnes) {
  auto child = std::dynamic_pointer_cast<ChildPlugin>(controller->getCommandInstance("child"));
  ASSERT_TRUE(child);
  for (const char* action : {"ping", "pong", "lambda"}) {
    EXPECT_TRUE(queue->execute(LMRInvokedUrlCommand(Value::array(), "c", "child", action))) << action;
  }
  EXPECT_EQ(child->pings, 1);
  // One from pong plus ten from lambda.
  EXPECT_EQ(child->pongs, 11);
  LogCapture log;
  // The log capture starts just before this call, and the message gives the action with a trailing
  // colon.
  EXPECT_FALSE(queue->execute(LMRInvokedUrlCommand(Value::array(), "c", "life", "pong")));  // not the parent's
  EXPECT_TRUE(log.contains("ERROR: Method 'pong:' not defined in Plugin 'life'"));
}

TEST_F(PluginTest, RegisteringByHandAndClassNames) {
  auto named = std::make_shared<inner::Namespaced>();
  EXPECT_EQ(named->className(), "LMRNamespaced");
  auto loose = std::make_shared<Unregistered>();
  // An unregistered class still has a name that contains its C++ name; the rest of the text is
  // left open, hence the search.
  EXPECT_NE(loose->className().find("Unregistered"), std::string::npos);

  // Registering an existing object adds the mapping under the lower-case name, makes look-ups
  // return that same object and sets its back references.
  controller->registerPluginWithPluginName(named, "Spaced");
  EXPECT_EQ(controller->pluginsMap()["spaced"], "LMRNamespaced");
  EXPECT_EQ(controller->getCommandInstance("Spaced"), named);
  EXPECT_EQ(named->viewController(), controller);
  EXPECT_EQ(named->commandDelegate(), controller->commandDelegate());
}

// The map says "ModulePlugin", but the class is registered as "MyApp.ModulePlugin". The look-up
// succeeds by putting the executable name from the main bundle in front, so that bundle must be
// set before the plugin is requested.
TEST_F(PluginTest, ClassInNamedModuleIsFoundThroughTheExecutableName) {
  lumora::test::TempDir dir;
  lumora::AppSession session;
  lumora::Bundle::setMainBundle(std::make_shared<lumora::Bundle>(
      lumora::test::AppBundleBuilder(dir).info("CFBundleExecutable", "MyApp").build()));
  auto plugin = controller->getCommandInstance("module");
  session.end();
  ASSERT_TRUE(plugin);
  // The object is kept under the name from the map, without the module prefix.
  EXPECT_EQ(controller->pluginObjects().count("ModulePlugin"), 1u);
}

// Resources are read from a bundle named after the class, here LifePlugin.bundle inside the main
// bundle.
TEST_F(PluginTest, ResourcesComeFromTheClassBundle) {
  lumora::test::TempDir dir;
  std::string bundle = lumora::test::AppBundleBuilder(dir)
                           .file("LifePlugin.bundle/en.lproj/Localizable.strings", "\"hello\" = \"Hello there\";\n")
                           .file("LifePlugin.bundle/back.png", "png")
                           .file("LifePlugin.bundle/icon", "raw")
                           .build();
  lumora::AppSession session;
  lumora::Bundle::setMainBundle(std::make_shared<lumora::Bundle>(bundle));
  auto plugin = life();
  auto loose = std::make_shared<Unregistered>();
  EXPECT_EQ(plugin->pluginLocalizedString("hello"), "Hello there");
  // A key without a translation comes back as itself, while a class without a bundle gives
  // nullopt, so callers can tell the two apart.
  EXPECT_EQ(plugin->pluginLocalizedString("unknown"), "unknown");
  EXPECT_EQ(loose->pluginLocalizedString("hello"), std::nullopt);
  // The name "back" finds back.png, while "icon" matches a file that has no extension.
  EXPECT_EQ(plugin->pluginImageResource("back"), bundle + "/LifePlugin.bundle/back.png");
  EXPECT_EQ(plugin->pluginImageResource("icon"), bundle + "/LifePlugin.bundle/icon");
  EXPECT_EQ(plugin->pluginImageResource("missing"), std::nullopt);
}

TEST_F(PluginTest, AppDelegateIsTheApplicationsDelegate) {
  auto& application = lumora::ui::Application::sharedApplication();
  auto before = application.delegate();
  auto delegate = std::make_shared<lumora::ui::ApplicationDelegate>();
  // The application object outlives this test, so the earlier delegate is put back below. The last
  // check shows that appDelegate follows the change and needs no plugin object.
  application.setDelegate(delegate);
  EXPECT_EQ(life()->appDelegate(), delegate);
  application.setDelegate(before);
  EXPECT_EQ(LMRPlugin::appDelegate(), before);
}
