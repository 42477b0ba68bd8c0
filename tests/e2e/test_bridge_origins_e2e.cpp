// Which documents reach the plugins: the app's page and its same-origin frames do; a
// frame of another origin (here a page of a loopback server that the navigation
// filter lets load) loads and shows, but its commands are refused and logged, until
// the preference "BridgeAllowedOrigins" names its origin. The page's own script
// world has no handler to post to.
#include "loopback_http_server.h"
#include "test_engine_fixture.h"

#include <filesystem>
#include <fstream>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Log.h"
#include "webview/LMRIntentAndNavigationFilter.h"

namespace lumora::engine_test {
namespace {

// Writes TEXT to lmrfile://localhost/persistent/NAME through the bridge, and notes the answer in `answers`.
constexpr const char* kWriter =
    "<script>window.answers = [];"
    " function write(name, text) {"
    "   lumora.exec(function () { answers.push(name + ':ok'); }, function (e) { answers.push(name + ':' + e); },"
    "               'File', 'write', ['lmrfile://localhost/persistent/' + name, text, 0, false]);"
    " }</script>";

// The other origin's page: tells its parent what it sees, then tries to write.
constexpr const char* kWidget =
    "<!doctype html><html><head><meta charset='utf-8'><title>widget</title><script src='/lumora.js'></script>"
    "</head><body><p>widget</p><script>"
    " var raw = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumora);"
    " lumora.exec(null, null, 'File', 'write', ['lmrfile://localhost/persistent/widget.txt', 'from the widget', 0, "
    "false]);"
    " if (window.parent !== window) window.parent.postMessage('widget loaded, handler ' + raw, '*');"
    "</script></body></html>";

class BridgeOriginsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    container = std::make_shared<AppContainer>(containerDir.path());
    ASSERT_TRUE(container->createDirectories());
    AppContainer::setCurrent(container);
    server.pages["/widget.html"] = kWidget;
    server.pages["/lumora.js"] = scriptModule();
  }

  std::string origin() const { return server.url(""); }

  // The app: the navigation filter allows the server's pages; `settings` as given.
  void startApp(Value settings) {
    bundle
        .config(
            "<?xml version='1.0' encoding='utf-8'?><widget id='org.lumora.test' version='1.0.0'>"
            "<content src='index.html'/><allow-navigation href='" +
            origin() + "/*'/></widget>")
        .file("www/index.html",
              page("start", std::string(kWriter) +
                                "<script>window.heard = []; window.addEventListener('message', function (e) {"
                                " heard.push(e.data); });</script>"
                                "<iframe id='own' src='frame.html'></iframe>"
                                "<iframe id='other' src='" +
                                server.url("/widget.html") + "'></iframe>"))
        // A page of files cannot reach into its frames (WebKit gives each file page an
        // origin of its own), so the frame writes by itself.
        .file("www/frame.html",
              page("frame", std::string(kWriter) + "<script>write('frame.txt', 'from the frame');</script>"));
    start(std::move(settings));
    viewController->mapPluginName("file", "LMRFile");
    auto filter = std::make_shared<LMRIntentAndNavigationFilter>();
    viewController->registerPluginWithClassName(filter, "LMRIntentAndNavigationFilter");
  }

  std::optional<std::string> written(const std::string& name) const {
    std::ifstream in(container->documents() + "/" + name);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  test::ScopedAppGlobals globals;  // puts the current container back
  test::TempDir containerDir;
  std::shared_ptr<AppContainer> container;
  HttpServer server;
};

struct Case {
  const char* scheme;  // the app's pages: "file" or under the scheme "app"
  bool originNamed;    // BridgeAllowedOrigins names the server's origin
};

class BridgeOrigins : public BridgeOriginsTest, public ::testing::WithParamInterface<Case> {};

TEST_P(BridgeOrigins, OnlyTheAppsOwnDocumentsAndNamedOriginsReachThePlugins) {
  const Case& c = GetParam();
  Value settings{{"scheme", c.scheme}};
  if (c.originNamed) settings["BridgeAllowedOrigins"] = "https://unrelated.example, " + origin() + "/any/path";
  startApp(settings);
  LogCapture log;
  ASSERT_TRUE(loadAndWaitForDeviceReady(fileURL("index.html")));

  // The other origin's frame loads and runs; its script has no handler to post to.
  ASSERT_TRUE(waitForScript("heard.length === 1"));
  EXPECT_EQ(evaluate("heard[0]"), Value("widget loaded, handler undefined"));
  EXPECT_EQ(evaluate("typeof (window.webkit && window.webkit.messageHandlers.lumora)"), Value("undefined"));

  // The app's page and its own frame command plugins (the page gets its answer).
  evaluate("write('page.txt', 'from the page')");
  ASSERT_TRUE(waitForScript("answers.length === 1"));
  EXPECT_EQ(evaluate("answers[0]"), Value("page.txt:ok"));
  ASSERT_TRUE(dispatch::pumpUntil([&] { return written("frame.txt").has_value(); }, kTimeout));
  EXPECT_EQ(written("page.txt"), std::optional<std::string>("from the page"));
  EXPECT_EQ(written("frame.txt"), std::optional<std::string>("from the frame"));

  if (c.originNamed) {
    ASSERT_TRUE(dispatch::pumpUntil([&] { return written("widget.txt").has_value(); }, kTimeout));
    EXPECT_EQ(written("widget.txt"), std::optional<std::string>("from the widget"));
    EXPECT_FALSE(log.containsSubstring("Bridge: refused"));
    return;
  }
  // Refused with one line naming the origin and what would let it through; the
  // refusal went instead of the command, so no plugin ran.
  std::string refusal = "Bridge: refused a command from a frame of " + origin() +
                        ": not the app's own origin; no plugin ran (<preference name=\"BridgeAllowedOrigins\" "
                        "value=\"" +
                        origin() + "\" /> would let it use the bridge)";
  ASSERT_TRUE(dispatch::pumpUntil([&] { return log.contains(refusal); }, kTimeout))
      << "log:\n"
      << testing::PrintToString(log.lines());
  EXPECT_EQ(log.count(refusal), 1u);
  EXPECT_FALSE(written("widget.txt"));

  // A top-level navigation to the allowed remote page loads it, but its commands do
  // not reach the plugins either.
  log.clear();
  evaluate("location.href = '" + server.url("/widget.html") + "'");
  ASSERT_TRUE(waitForTitle("widget"));
  std::string pageRefusal = "Bridge: refused a command from the page of " + origin() +
                            ": not the app's own origin; no plugin ran (<preference name=\"BridgeAllowedOrigins\" "
                            "value=\"" +
                            origin() + "\" /> would let it use the bridge)";
  ASSERT_TRUE(dispatch::pumpUntil([&] { return log.contains(pageRefusal); }, kTimeout));
  EXPECT_FALSE(written("widget.txt"));
}

INSTANTIATE_TEST_SUITE_P(Apps, BridgeOrigins,
                         ::testing::Values(Case{"file", false}, Case{"app", false}, Case{"file", true},
                                           Case{"app", true}),
                         [](const auto& info) {
                           return std::string(info.param.scheme) + (info.param.originNamed ? "_OriginNamed" : "");
                         });

// Without the navigation filter only the app's own pages load; a refused frame says
// which URL it was and what would allow it.
TEST_F(BridgeOriginsTest, ARefusedFrameLoadIsLogged) {
  bundle.file("www/index.html", page("start", "<iframe src='" + server.url("/widget.html") + "'></iframe>"));
  LogCapture log;
  start(Value{{"scheme", "app"}});
  ASSERT_TRUE(loadAndWaitForTitle(fileURL("index.html"), "start"));
  std::string line = "Refused to load url='" + server.url("/widget.html") +
                     "' in a frame: without the navigation filter only the app's own pages load; the "
                     "IntentAndNavigationFilter feature with <allow-navigation href=\"" +
                     origin() + "/*\" /> would allow it";
  ASSERT_TRUE(dispatch::pumpUntil([&] { return log.contains(line); }, kTimeout)) << testing::PrintToString(log.lines());
  EXPECT_EQ(log.count(line), 1u);
  EXPECT_TRUE(server.requests.empty());
}

}  // namespace
}  // namespace lumora::engine_test
