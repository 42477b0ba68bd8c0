// The engine under the application scheme in a real web view: the start page for
// the root and for routes, files with their types, 404 (also for paths that climb
// out of the web folder), media answers, "/_app_file_" paths, navigation policy and
// the error page.
#include "test_engine_fixture.h"

#include <filesystem>
#include <fstream>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/NamedPipe.h"

namespace lumora::engine_test {
namespace {

class EngineSchemeTest : public EngineTest {
 protected:
  // Fetches `path` from the page; gives "status type cache-control length" or "error".
  std::string fetch(const std::string& path) {
    evaluate("window.fetched = null; fetch('" + path +
             "').then(function (r) { return r.arrayBuffer().then(function (b) { window.fetched = r.status + ' ' +"
             " r.headers.get('Content-Type') + ' ' + r.headers.get('Cache-Control') + ' ' + b.byteLength; }); })"
             ".catch(function (e) { window.fetched = 'error ' + e; });");
    EXPECT_TRUE(waitForScript("window.fetched !== null"));
    return evaluate("window.fetched").get<std::string>();
  }
};

TEST_F(EngineSchemeTest, ServesTheWebFolderUnderTheScheme) {
  auto previousContainer = AppContainer::current();
  bundle.file("www/index.html", page("start", "<script>document.title = 'start ' + window.LMR_ASSETS_URL;</script>"))
      .file("www/img/logo.png", std::string("\x89PNG\r\n\x1a\n", 8))
      .file("www/media/clip.MP4", std::string(1000, 'v'));
  std::string outside = dir.write("outside/secret.txt", "secret");
  start(Value{{"scheme", "https"}});
  EXPECT_EQ(viewController->settings().value("scheme", ""), "https");
  EXPECT_EQ(engine->LMR_ASSETS_URL(), std::optional<std::string>("app://localhost"));
  ASSERT_TRUE(engine->schemeHandler());

  // The start page's file URL becomes the scheme's URL, query and fragment kept.
  engine->loadRequest(LMRURLRequest{*lumora::URL::parse(fileURL("index.html").absoluteString() + "?a=1#top")});
  ASSERT_TRUE(waitForTitle("start app://localhost"));
  EXPECT_EQ(engine->URL()->absoluteString(), "app://localhost/index.html?a=1#top");

  std::string startPage = fetch("/index.html");
  EXPECT_EQ(startPage.rfind("200 text/html no-cache ", 0), 0u) << startPage;
  EXPECT_EQ(fetch("/"), startPage) << "the root serves the start page";
  EXPECT_EQ(fetch("/login"), startPage) << "a route serves the start page";
  EXPECT_EQ(fetch("/img/logo.png"), "200 image/png no-cache 8");
  EXPECT_EQ(fetch("/img/missing.png"), "404 image/png no-cache 0");
  // Climbing out of the web folder is refused, however it is spelled.
  EXPECT_EQ(fetch("/img/..%2f..%2f..%2foutside%2fsecret.txt"), "404 text/plain no-cache 0");
  EXPECT_EQ(fetch("/%2e%2e/%2e%2e/outside/secret.txt"), "404 text/plain no-cache 0");
  // Media: a plain answer with the length and no HTTP headers of ours.
  EXPECT_EQ(fetch("/media/clip.MP4"), "200 null null 1000");
  // "/_app_file_" reaches the app's container and bundle, nothing else of the computer;
  // what it serves is never taken for a page of the app.
  EXPECT_EQ(fetch("/_app_file_" + outside), "404 text/plain no-cache 0");
  AppContainer::setCurrent(std::make_shared<AppContainer>(dir.file("container")));
  std::string saved = dir.write("container/Documents/saved", "<script></script>");
  EXPECT_EQ(fetch("/_app_file_" + saved), "200 application/octet-stream no-cache 17");
  AppContainer::setCurrent(previousContainer);
}

// A file is read on a worker and handed to WebKit in pieces: the first bytes of one
// far larger than memory arrive at once and the page can stop reading; a file of
// several pieces arrives whole and in order.
TEST_F(EngineSchemeTest, LargeFilesAreStreamedInPieces) {
  bundle.file("www/index.html", page("start"));
  start(Value{{"scheme", "app"}});
  ASSERT_TRUE(loadAndWaitForTitle(fileURL("index.html"), "start"));
  const std::string www = Bundle::mainBundle()->bundlePath() + "/www";
  std::string pattern((5u << 20) + 12345, '\0');
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i % 251);
  std::ofstream(www + "/pattern.bin", std::ios::binary) << pattern;
  std::filesystem::resize_file(www + "/pattern.bin", pattern.size());
  {
    std::ofstream(www + "/huge.dat").close();
    std::filesystem::resize_file(www + "/huge.dat", std::uintmax_t(2) << 30);  // sparse: no disk used
  }
  evaluate(
      "window.checked = null; fetch('/pattern.bin').then(r => r.arrayBuffer()).then(b => {"
      " var a = new Uint8Array(b), bad = 0; for (var i = 0; i < a.length; i += 4099) if (a[i] !== i % 251) bad++;"
      " window.checked = a.length + ' ' + bad; }).catch(e => { window.checked = 'error ' + e; }); 0");
  ASSERT_TRUE(waitForScript("window.checked !== null"));
  EXPECT_EQ(evaluate("window.checked").get<std::string>(), std::to_string(pattern.size()) + " 0");
  evaluate(
      "window.first = null; fetch('/huge.dat').then(r => { var reader = r.body.getReader();"
      " return reader.read().then(c => { window.first = r.status + ' ' + (c.value.length > 0) + ' ' + c.value[0];"
      " reader.cancel(); }); }).catch(e => { window.first = 'error ' + e; }); 0");
  ASSERT_TRUE(waitForScript("window.first !== null"));
  EXPECT_EQ(evaluate("window.first").get<std::string>(), "200 true 0");
}

// Only regular files are served: a named pipe answers 404 at once instead of
// holding the main thread in an open that waits for a writer.
TEST_F(EngineSchemeTest, ANamedPipeAnswersNotFoundWithoutHoldingTheMainThread) {
  bundle.file("www/index.html", page("start"));
  start(Value{{"scheme", "app"}});
  ASSERT_TRUE(loadAndWaitForTitle(fileURL("index.html"), "start"));
  test::NamedPipe inWebFolder(Bundle::mainBundle()->bundlePath() + "/www/pipe.js");
  test::NamedPipe outside(dir.file("pipe.txt"));
  const std::pair<std::string, test::NamedPipe*> cases[] = {
      {"/pipe.js", &inWebFolder},
      {"/_app_file_" + outside.path(), &outside},
  };
  for (const auto& [path, pipe] : cases) {
    std::string answer;
    EXPECT_TRUE(pipe->runsWithoutBlocking([&] { answer = fetch(path); })) << path << " blocked the main thread";
    EXPECT_EQ(answer.rfind("404 ", 0), 0u) << path << ": " << answer;
  }
}

TEST_F(EngineSchemeTest, StartPageOfTheRootHasTheRightBody) {
  bundle.file("www/index.html", page("start"));
  start(Value{{"scheme", "lmrapp"}, {"hostname", "example"}});
  EXPECT_EQ(engine->LMR_ASSETS_URL(), std::optional<std::string>("lmrapp://example"));
  engine->loadRequest(LMRURLRequest{*lumora::URL::parse("lmrapp://example/some/route")});
  ASSERT_TRUE(waitForTitle("start"));
}

TEST_F(EngineSchemeTest, NavigationsArePutToPluginsOrRefusedAndPosted) {
  bundle.file("www/index.html", page("start", "<a id='out' href='https://example.invalid/'>out</a>"));
  start(Value{{"scheme", "app"}});
  std::vector<std::string> opened;
  auto token = NotificationCenter::defaultCenter().addObserver(
      this, LMRPluginHandleOpenURLNotification, nullptr,
      [&](const Notification& note) { opened.push_back(note.objectAs<lumora::URL>()->absoluteString()); });
  ASSERT_TRUE(loadAndWaitForTitle(fileURL("index.html"), "start"));
  // No plugin decides: the link is refused and handed on as an open-URL notification.
  evaluate("document.getElementById('out').click()");
  ASSERT_TRUE(dispatch::pumpUntil([&] { return !opened.empty(); }, kTimeout));
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.invalid/"});
  EXPECT_EQ(engine->URL()->absoluteString(), "app://localhost/index.html");
  NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(EngineSchemeTest, AFailedLoadShowsTheErrorPageWithTheMessage) {
  bundle.file("www/index.html", page("start"))
      .file("www/error.html", "<!doctype html><title>error page</title>");
  start(Value{{"ErrorUrl", "error.html"}});
  std::vector<std::string> pages;
  auto token = NotificationCenter::defaultCenter().addObserver(this, LMRPageDidLoadNotification, nullptr,
                                                               [&](const Notification&) { pages.push_back("load"); });
  engine->loadRequest(LMRURLRequest{*lumora::URL::parse("file:///no/such/file.html")});
  ASSERT_TRUE(waitForTitle("error page"));
  std::string url = engine->URL()->absoluteString();
  EXPECT_EQ(url.rfind(fileURL("error.html").absoluteString() + "?error=", 0), 0u) << url;
  EXPECT_GT(url.size(), fileURL("error.html").absoluteString().size() + 7);
  EXPECT_FALSE(pages.empty());
  NotificationCenter::defaultCenter().removeObserver(token);
}

// Coming back to the foreground reloads only a page that is gone; a page without a
// <title> of its own keeps its state.
TEST_F(EngineSchemeTest, ResumeKeepsAPageWithoutATitle) {
  bundle.file("www/untitled.html", "<!doctype html><p>no title</p>");
  start();
  engine->loadRequest(LMRURLRequest{fileURL("untitled.html")});
  ASSERT_TRUE(waitForScript("location.pathname.endsWith('untitled.html') && document.readyState === 'complete'"));
  EXPECT_EQ(engine->webView()->title(), std::optional<std::string>(""));
  evaluate("window.kept = 1");
  LogCapture log;
  NotificationCenter::defaultCenter().post(kApplicationWillEnterForegroundNotification);
  dispatch::pumpPending();
  EXPECT_FALSE(log.contains("LMRWebViewEngine reloading!"));
  EXPECT_EQ(evaluate("window.kept"), Value(1));
}

}  // namespace
}  // namespace lumora::engine_test
