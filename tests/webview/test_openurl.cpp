// The open-URL hand-over: when URLs opened from outside reach the page's
// handleOpenURL, and that every URL reaches it unchanged whatever it holds.
#include <gtest/gtest.h>

#include <jsc/jsc.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/LMRViewController.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/View.h"
#include "support/RecordingEngine.h"
#include "webview/LMRHandleOpenURL.h"

using lumora::URL;
using lumora::Value;
namespace dispatch = lumora::dispatch;

namespace {

// Runs `scripts` in a script context standing in for the page (a document that
// collects event listeners, and a handleOpenURL that records its argument when
// `withHandler`), then fires "deviceready". Returns what handleOpenURL received,
// or the script error.
struct PageRun {
  // Filled only when all the scripts ran without an exception; after an error it stays empty and
  // `error` says why.
  std::vector<std::string> received;
  std::string error;
};

// Everything is evaluated in one context, in order: the page, the scripts under test, then the
// event. Listeners the scripts register are therefore in place when the event fires. The first
// exception ends the run, so later scripts and the event are skipped.
PageRun runInPage(const std::vector<std::string>& scripts, bool withHandler = true) {
  PageRun run;
  JSCContext* context = jsc_context_new();
  std::string page =
      "var received = []; var listeners = {};"
      "var document = { addEventListener: function (name, f) { (listeners[name] = listeners[name] || []).push(f); } };"
      "function fire(name) { (listeners[name] || []).forEach(function (f) { f(); }); }";
  // Without the handler the name is left undefined, while `received` still exists, so reading the
  // result back works either way.
  if (withHandler) page += "function handleOpenURL(url) { received.push(url); }";
  std::vector<std::string> all{page};
  all.insert(all.end(), scripts.begin(), scripts.end());
  all.push_back("fire('deviceready');");
  for (const auto& script : all) {
    // The evaluation returns a reference the caller owns, which is dropped at once because only
    // the side effects and the exception matter.
    g_object_unref(jsc_context_evaluate(context, script.c_str(), static_cast<gssize>(script.size())));
    if (JSCException* exception = jsc_context_get_exception(context)) {
      // The message belongs to the exception, so it is copied into the string before the context
      // is released below.
      run.error = jsc_exception_get_message(exception);
      break;
    }
  }
  if (run.error.empty()) {
    // Reading the array back as JSON keeps quotes, line breaks and control characters exact and
    // the entries separate, which a plain join would not. The text is the caller's to free once
    // parsed.
    JSCValue* json = jsc_context_evaluate(context, "JSON.stringify(received)", -1);
    char* text = jsc_value_to_string(json);
    Value urls = lumora::parseJson(text).value_or(Value::array());
    g_free(text);
    for (std::size_t i = 0; i < urls.size(); ++i) run.received.push_back(urls[i].get<std::string>());
    g_object_unref(json);
  }
  g_object_unref(context);
  return run;
}

class OpenURL : public ::testing::Test {
 protected:
  // The engine gets its view first because pageDidLoad() posts it. The plugin is mapped in lower
  // case but asked for in mixed case, and is fetched here so that it exists before a test posts
  // anything.
  void SetUp() override {
    engine->view = std::make_shared<lumora::ui::View>();
    controller->setWebViewEngine(engine);
    controller->mapPluginName("handleopenurl", "LMRHandleOpenURL");
    plugin = std::dynamic_pointer_cast<LMRHandleOpenURL>(controller->getCommandInstance("HandleOpenUrl"));
    ASSERT_TRUE(plugin);
  }

  // Queued work is pumped last, so that whatever is pending after the two releases does not run
  // over into the next test.
  void TearDown() override {
    plugin.reset();
    controller.reset();
    dispatch::pumpPending();
  }

  // The notification carries a URL object, not its text. A failed ASSERT here returns only from
  // this helper, and the calling test goes on.
  static void open(const std::string& text) {
    auto url = URL::parse(text);
    ASSERT_TRUE(url) << text;
    lumora::NotificationCenter::defaultCenter().post(LMRPluginHandleOpenURLNotification, *url);
  }

  // No page is really loaded: posting the notification alone moves the plugin to its loaded state.
  void pageDidLoad() {
    lumora::NotificationCenter::defaultCenter().post(LMRPageDidLoadNotification, engine->view, engine->view.get());
  }

  // The test framework builds a new fixture for each test, so the recorded scripts start out
  // empty.
  std::shared_ptr<lumora::test::RecordingEngine> engine = std::make_shared<lumora::test::RecordingEngine>();
  std::shared_ptr<LMRViewController> controller = LMRViewController::create();
  // This is a shared reference: a test that wants the plugin gone has to reset it as well as the
  // controller.
  std::shared_ptr<LMRHandleOpenURL> plugin;
};

TEST_F(OpenURL, UrlOpenedBeforeTheFirstLoadWaitsForIt) {
  open("myapp://launch?item=1");
  EXPECT_TRUE(engine->scripts().empty());
  ASSERT_TRUE(plugin->url());
  EXPECT_FALSE(plugin->pageLoaded());

  pageDidLoad();
  EXPECT_TRUE(plugin->pageLoaded());
  // Delivery clears the waiting URL, which is why the second load below adds no script.
  EXPECT_FALSE(plugin->url());
  ASSERT_EQ(engine->scripts().size(), 1u);
  EXPECT_EQ(runInPage(engine->scripts()).received, std::vector<std::string>{"myapp://launch?item=1"});

  // Later loads deliver nothing again.
  pageDidLoad();
  EXPECT_EQ(engine->scripts().size(), 1u);
}

// There is a single waiting slot, not a queue: the second URL replaces the first, which never
// reaches the page.
TEST_F(OpenURL, OnlyTheLatestUrlWaits) {
  open("myapp://first");
  open("myapp://second");
  pageDidLoad();
  EXPECT_EQ(runInPage(engine->scripts()).received, std::vector<std::string>{"myapp://second"});
}

// A load with nothing waiting sends no script. After it each open adds one script with its own
// listener, and listeners run in the order they were registered, so "a" arrives before "b".
TEST_F(OpenURL, UrlOpenedWhileThePageIsShownIsDeliveredAtOnce) {
  pageDidLoad();
  EXPECT_TRUE(engine->scripts().empty());
  open("myapp://a");
  ASSERT_EQ(engine->scripts().size(), 1u);  // synchronously, within the notification
  open("myapp://b");
  EXPECT_FALSE(plugin->url());
  EXPECT_EQ(runInPage(engine->scripts()).received, (std::vector<std::string>{"myapp://a", "myapp://b"}));
}

TEST_F(OpenURL, HandlerRunsOnlyOnDeviceReady) {
  pageDidLoad();
  open("myapp://x");
  auto scripts = engine->scripts();
  // Without the event the page's function is not called.
  scripts.push_back("if (received.length) throw new Error('called before deviceready');");
  // The added check runs after the delivery script and before the event. Had the delivery called
  // the handler directly, the check would throw, leaving an error and an empty list.
  auto run = runInPage(scripts);
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.received, std::vector<std::string>{"myapp://x"});
}

// Calling an undefined function would throw a ReferenceError when the event fires, so an empty
// error shows that the script tests for the function first.
TEST_F(OpenURL, PageWithoutHandleOpenURLRaisesNothing) {
  pageDidLoad();
  open("myapp://x");
  auto run = runInPage(engine->scripts(), /*withHandler=*/false);
  EXPECT_EQ(run.error, "");
  EXPECT_TRUE(run.received.empty());
}

TEST_F(OpenURL, UrlReachesThePageUnchangedWhateverItHolds) {
  const std::vector<std::string> urls = {
      R"(myapp://q?a="b"&c='d')",
      R"(myapp://x?path=C:\dir\file\)",
      "myapp://x?end=\\",
      "myapp://x?end=\\\"",
      R"(myapp://x?q=");alert(1);//)",
      "myapp://x?q=')+alert(1)+('",
      "myapp://x?line=a\nb\rc\r\nd",
      "myapp://x?tab=a\tb&bell=\x07",
      "myapp://x?sep=a\u2028b\u2029c",
      "myapp://x?html=</script><script>alert(1)</script>",
      "myapp://x?unicode=\u00e9\u4e2d\U0001F600",
  };
  // The load has to come first: opened before it, these URLs would replace each other and only the
  // last would be delivered.
  pageDidLoad();
  for (const auto& url : urls) open(url);
  ASSERT_EQ(engine->scripts().size(), urls.size());
  auto run = runInPage(engine->scripts());
  EXPECT_EQ(run.error, "");
  // Comparing whole lists checks order and count as well as content. A trailing backslash, for
  // example, would swallow the closing quote if it were not escaped.
  EXPECT_EQ(run.received, urls);

  // Nothing in a script breaks a line, even in script engines that end lines at
  // U+2028, and no "<" can start markup.
  for (const auto& script : engine->scripts()) {
    EXPECT_EQ(script.find_first_of("\n\r<"), std::string::npos) << script;
    EXPECT_EQ(script.find("\u2028"), std::string::npos) << script;
    EXPECT_EQ(script.find("\u2029"), std::string::npos) << script;
  }
}

// The page is loaded first, so a wrongly accepted payload would show up as a script at once. Text
// that looks like a URL is ignored just like a missing payload.
TEST_F(OpenURL, NotificationWithoutUrlIsIgnored) {
  pageDidLoad();
  lumora::NotificationCenter::defaultCenter().post(LMRPluginHandleOpenURLNotification, std::string("myapp://x"));
  lumora::NotificationCenter::defaultCenter().post(LMRPluginHandleOpenURLNotification);
  EXPECT_TRUE(engine->scripts().empty());
}

// One URL is still waiting when the plugin goes. Neither the load nor the later URL may produce a
// script, and the fixture's own reference to the engine keeps its record readable.
TEST_F(OpenURL, NothingIsDeliveredOnceThePluginIsGone) {
  open("myapp://x");
  plugin.reset();
  controller.reset();
  pageDidLoad();
  open("myapp://y");
  EXPECT_TRUE(engine->scripts().empty());
}

TEST(ScriptStringLiteral, EscapesWhatCouldEndTheLiteral) {
  EXPECT_EQ(lmr_scriptStringLiteral(""), "\"\"");
  EXPECT_EQ(lmr_scriptStringLiteral("a\\b\"c'd"), R"("a\\b\"c\'d")");
  EXPECT_EQ(lmr_scriptStringLiteral("a\nb\rc\x01<"), R"("a\nb\rc\u0001\u003c")");
  EXPECT_EQ(lmr_scriptStringLiteral("\u2028\u2029\u2027"), "\"\\u2028\\u2029\u2027\"");
}

}  // namespace
