// Pages in a real WebKitGTK web view: script messages, scheme handlers, user
// scripts, evaluation, HTML strings.
#include "webkit_fixture.h"

#include "support/TempDir.h"

namespace lumora::webkit::test {
namespace {

// Each test sets up message handlers, user scripts or canned responses on the fixture's
// configuration and server, then makes a web view and loads a page. Results come back through
// callbacks and page globals, so the tests pump the main loop until a condition holds and only
// then compare. MessageRecorder keeps a copy of each script message in arrival order, which lets a
// test inspect them after the load.
class MessageRecorder : public ScriptMessageHandler {
 public:
  std::vector<ScriptMessage> messages;
  void didReceiveScriptMessage(UserContentController&, const ScriptMessage& message) override {
    messages.push_back(message);
  }
};

TEST_F(WebKitTest, PostedMessagesReachTheHandlerWithTheirKinds) {
  auto recorder = std::make_shared<MessageRecorder>();
  ASSERT_TRUE(configuration->userContentController()->addScriptMessageHandler(recorder, "lumora"));
  // A second registration under a name already in use is refused, even for the same handler
  // object.
  EXPECT_FALSE(configuration->userContentController()->addScriptMessageHandler(recorder, "lumora"));
  server->pages["/index.html"].body = R"(<!doctype html><script>
    window.webkit.messageHandlers.lumora.postMessage(
        ["cb1", "Device", "getInfo", [true, 0, 1, 2.5, "s", null, {k: false}]]);
    window.webkit.messageHandlers.lumora.postMessage("last");
  </script>)";
  makeWebView();
  ASSERT_TRUE(load("lmrtest://app/index.html"));
  // Posted messages are delivered through the main loop, so the end of the load alone does not
  // prove that both have arrived.
  ASSERT_TRUE(dispatch::pumpUntil([&] { return recorder->messages.size() == 2; }, kPageTimeout));

  const Value& command = recorder->messages[0].body;
  EXPECT_EQ(recorder->messages[0].name, "lumora");
  EXPECT_EQ(command, Value::array({"cb1", "Device", "getInfo",
                                   Value::array({true, 0, 1, 2.5, "s", nullptr, Value{{"k", false}}})}));
  const Value& args = command[3];
  // JavaScript has a single number type, so the kinds are checked one by one: true and false must
  // stay booleans, a whole 0 must arrive as an integer and 2.5 as a float.
  EXPECT_TRUE(args[0].is_boolean());
  EXPECT_TRUE(args[1].is_number_integer());
  EXPECT_TRUE(args[3].is_number_float());
  EXPECT_TRUE(args[6]["k"].is_boolean());
  EXPECT_EQ(recorder->messages[1].body, "last");

  // After removal, posting fails in the page and nothing arrives.
  configuration->userContentController()->removeScriptMessageHandler("lumora");
  // The catch turns the page's exception into an ordinary result; without it the evaluation would
  // report an error instead of a string to compare.
  EXPECT_EQ(evaluate("try { window.webkit.messageHandlers.lumora.postMessage('x'); 'posted' } catch (e) { 'gone' }")
                .result,
            "gone");
  // Gives a message that was wrongly delivered the chance to arrive before the count is checked.
  dispatch::pumpPending();
  EXPECT_EQ(recorder->messages.size(), 2u);
}

TEST_F(WebKitTest, SchemeHandlerServesPagesErrorsAndStreams) {
  server->pages["/index.html"].body = "<!doctype html><title>served</title><p>ok</p>";
  std::shared_ptr<URLSchemeTask> streaming;
  // A custom handler drives the task itself: the response first, then data, then didFinish. This
  // one leaves out the finish and keeps the task in a local of the test, so the request stays open
  // after the handler returns.
  server->custom["/stream.txt"] = [&](const std::shared_ptr<URLSchemeTask>& task) {
    task->didReceiveResponse(URLResponse::http(task->request().url, 200, {{"Content-Type", "text/plain"}}));
    task->didReceiveData(std::string("one,"));
    streaming = task;  // the rest comes later, piece by piece
  };
  // Nothing finishes this task while the page still wants it, so the page's abort is what ends it.
  std::shared_ptr<URLSchemeTask> endless;
  server->custom["/endless.txt"] = [&](const std::shared_ptr<URLSchemeTask>& task) {
    task->didReceiveResponse(URLResponse::plain(task->request().url, "text/plain"));
    task->didReceiveData(std::string("start"));
    endless = task;
  };
  // Bytes handed over with their owner are read from where they are; the owner goes
  // once WebKit has read them all.
  std::weak_ptr<const std::string> sharedBytes;
  // Filled in by the handler, in the same form as the page's own summary: the length, a space and
  // the last seven characters.
  std::string expected;
  server->custom["/shared.txt"] = [&](const std::shared_ptr<URLSchemeTask>& task) {
    // 3 << 20 is 3145728 bytes of repeating alphabet. The last index, 3145727, leaves 13 when
    // divided by 26, so the text ends in "hijklmn" and a lost or shifted piece would change the
    // length or the ending.
    auto bytes = std::make_shared<std::string>(3 << 20, ' ');
    for (std::size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = static_cast<char>('a' + i % 26);
    expected = std::to_string(bytes->size()) + " " + bytes->substr(bytes->size() - 7);
    // The weak pointer watches the buffer without keeping it alive. The handler's own reference
    // goes when it returns, which leaves the one passed to didReceiveData.
    sharedBytes = bytes;
    task->didReceiveResponse(URLResponse::plain(task->request().url, "text/plain", bytes->size()));
    task->didReceiveData(*bytes, bytes);
    task->didFinish();
  };
  makeWebView();
  ASSERT_TRUE(load("lmrtest://app/index.html"));
  EXPECT_TRUE(dispatch::pumpUntil([&] { return webView->title() == std::optional<std::string>("served"); },
                                  kPageTimeout));
  evaluate("window.shared = null; fetch('/shared.txt').then(r => r.text()).then(t => { window.shared = t.length + ' ' + "
           "t.slice(-7); });");
  // The global starts as null and becomes a string only when the whole body has been read, so the
  // type check marks the end of the fetch.
  ASSERT_TRUE(dispatch::pumpUntil([&] { return evaluate("window.shared").result.is_string(); }, kPageTimeout));
  EXPECT_EQ(evaluate("window.shared").result, expected);
  EXPECT_TRUE(sharedBytes.expired());

  // A missing file (status and headers reach the page), a stream and one the page
  // gives up on. Evaluation does not wait for promises: they report through a global.
  evaluate(R"(window.out = {}; fetch('/missing.css').then(r => { window.out.missing = r.status + ' ' +
      r.headers.get('Cache-Control') + ' ' + r.headers.get('Content-Type'); });
      fetch('/stream.txt').then(r => r.text()).then(t => { window.out.stream = t; });
      window.ctl = new AbortController();
      fetch('/endless.txt', {signal: ctl.signal}).then(r => { window.out.endless = 'open'; return r.text(); })
          .catch(e => { window.out.aborted = e.name; });)");
  // Both handlers must have run before the steps below, which dereference the two stored tasks.
  ASSERT_TRUE(dispatch::pumpUntil([&] { return streaming && endless; }, kPageTimeout));
  ASSERT_TRUE(dispatch::pumpUntil([&] { return evaluate("window.out.missing || null").result.is_string(); }, kPageTimeout));
  EXPECT_EQ(evaluate("window.out.missing").result, "404 no-cache text/plain");

  // The stream's pieces arrive over several turns of the main loop.
  dispatch::mainAsync([&] { streaming->didReceiveData(std::string("two,")); });
  // The last piece and the finish share one turn. The page's text() resolves only after didFinish,
  // so the result holds the pieces from all three turns, joined in order.
  dispatch::mainAsync([&] {
    streaming->didReceiveData(std::string("three"));
    streaming->didFinish();
  });
  ASSERT_TRUE(dispatch::pumpUntil([&] { return evaluate("window.out.stream || null").result.is_string(); }, kPageTimeout));
  EXPECT_EQ(evaluate("window.out.stream").result, "one,two,three");
  EXPECT_TRUE(streaming->isDone());

  // The page gives up on a stream: the handler hears of it, later data is dropped.
  ASSERT_TRUE(dispatch::pumpUntil([&] { return evaluate("window.out.endless || null").result.is_string(); }, kPageTimeout));
  // The wait above saw 'open', so the response has already reached the page and the abort
  // interrupts the reading of the body, which rejects with AbortError.
  evaluate("ctl.abort()");
  ASSERT_TRUE(dispatch::pumpUntil([&] { return !server->stopped.empty(); }, kPageTimeout));
  EXPECT_EQ(server->stopped[0], endless);
  EXPECT_TRUE(endless->isStopped());
  // A handler may not know yet that its task was stopped, so both calls must be harmless on a
  // stopped task.
  endless->didReceiveData(std::string("late"));
  endless->didFinish();
  EXPECT_EQ(evaluate("window.out.aborted").result, "AbortError");
}

TEST_F(WebKitTest, UserScriptRunsAtDocumentStartBeforePageScripts) {
  // The final true limits the script to the main frame. It also creates the order array that the
  // page's script pushes to, so running it late would make that push throw.
  configuration->userContentController()->addUserScript(
      UserScript{"window.LMR_ASSETS_URL = 'app://localhost'; window.order = ['user'];",
                 UserScriptInjectionTime::AtDocumentStart, true});
  server->pages["/index.html"].body =
      "<!doctype html><script>window.seen = window.LMR_ASSETS_URL; order.push('page');</script>"
      "<iframe src='/frame.html'></iframe>";
  // The frame reports the type of its own order variable to its parent; "undefined" shows that the
  // user script did not run there.
  server->pages["/frame.html"].body = "<!doctype html><script>parent.frameSaw = typeof window.order;</script>";
  makeWebView();
  ASSERT_TRUE(load("lmrtest://app/index.html"));
  ASSERT_TRUE(dispatch::pumpUntil([&] { return evaluate("window.frameSaw || null").result.is_string(); }, kPageTimeout));
  EXPECT_EQ(evaluate("[window.seen, order.join(','), window.frameSaw]").result,
            Value::array({"app://localhost", "user,page", "undefined"}));
}

TEST_F(WebKitTest, EvaluateJavaScriptGivesValuesAndErrors) {
  makeWebView();
  ASSERT_TRUE(waitForLoad([&] { webView->loadHTMLString("<p>x</p>", std::nullopt); }));
  struct Case {
    const char* script;
    Value expected;
  };
  // Null and undefined both become a null value. The object literal needs its parentheses, since a
  // leading brace would be parsed as a block.
  const Case cases[] = {
      {"1 + 1", 2},
      {"0.5", 0.5},
      {"'text'", "text"},
      {"true", true},
      {"null", nullptr},
      {"undefined", nullptr},
      {"({list: [1, 'a', false], nested: {n: null}})", Value{{"list", Value::array({1, "a", false})}, {"nested", {{"n", nullptr}}}}},
  };
  for (const auto& c : cases) {
    auto outcome = evaluate(c.script);
    EXPECT_FALSE(outcome.error) << c.script;
    EXPECT_EQ(outcome.result, c.expected) << c.script;
    // The type is compared as well as the value, so that 1 + 1 has to come back as the same kind
    // of number as the expected 2.
    EXPECT_EQ(outcome.result.type(), c.expected.type()) << c.script;
  }
  auto thrown = evaluate("throw new Error('boom')");
  ASSERT_TRUE(thrown.error);
  EXPECT_EQ(thrown.error->code, kErrorJavaScriptExceptionOccurred);
  EXPECT_NE(thrown.error->localizedDescription.find("boom"), std::string::npos);
  EXPECT_TRUE(thrown.result.is_null());
  // A script that does not parse is reported through the error too, like one that throws.
  EXPECT_TRUE(evaluate("this is not script").error);
}

TEST_F(WebKitTest, HTMLStringWithBaseURLLoadsRelativeResources) {
  server->pages["/js/title.js"] = {200, "text/javascript", "document.title = 'from script';"};
  makeWebView();
  EXPECT_FALSE(webView->URL());
  EXPECT_FALSE(webView->title());
  ASSERT_TRUE(waitForLoad([&] {
    webView->loadHTMLString("<!doctype html><title>first</title><script src='js/title.js'></script>",
                            lumora::URL::parse("lmrtest://app/"));
  }));
  EXPECT_EQ(webView->URL()->absoluteString(), "lmrtest://app/");
  // The title reaches the web view on its own schedule, not with the load's end.
  EXPECT_TRUE(dispatch::pumpUntil([&] { return webView->title() == std::optional<std::string>("from script"); },
                                  kPageTimeout));
  // Only the script was requested: the page itself came from the string, although its URL is the
  // base URL.
  EXPECT_EQ(server->requested, std::vector<std::string>{"/js/title.js"});

  // Without a base URL the page is about:blank, and the earlier URL does not linger.
  ASSERT_TRUE(waitForLoad([&] { webView->loadHTMLString("<title>blank</title>", std::nullopt); }));
  EXPECT_EQ(webView->URL()->absoluteString(), "about:blank");
  EXPECT_TRUE(dispatch::pumpUntil([&] { return webView->title() == std::optional<std::string>("blank"); },
                                  kPageTimeout));
}

// A file page reads the files below the URL it was given read access to and no
// others, also from a folder whose name needs escaping in a URL.
TEST_F(WebKitTest, FilePagesReadOnlyBelowTheirReadAccess) {
  lumora::test::TempDir dir;
  // Each script reports itself; the page names what loaded once all have answered.
  std::string index = dir.write("my app (1)/www/index.html", R"(<!doctype html><script>
    var names = ['inside.js', 'sub/deeper.js', '../beside.js', '../../outside.js'], loaded = [], done = 0;
    names.forEach(function (name) {
      var s = document.createElement('script');
      s.src = name;
      s.onload = function () { loaded.push(name); if (++done === names.length) finish(); };
      s.onerror = function () { if (++done === names.length) finish(); };
      document.head.appendChild(s);
    });
    function finish() { document.title = loaded.sort().join(' ') || 'none'; }
  </script>)");
  // All four files exist, so a script that fails to load was refused and not merely missing.
  for (const char* name : {"my app (1)/www/inside.js", "my app (1)/www/sub/deeper.js", "my app (1)/beside.js",
                           "outside.js"}) {
    dir.write(name, "0;");
  }
  auto www = *lumora::URL::fileURL(dir.file("my app (1)/www"));
  auto page = *lumora::URL::fileURL(index);
  // The names are in sorted order, as the page joins them. With access to www the two scripts
  // reached through ".." fail; with access to the whole temporary folder all four load.
  struct Case {
    lumora::URL readAccess;
    const char* loaded;
  } cases[] = {
      {www, "inside.js sub/deeper.js"},
      {*lumora::URL::fileURL(dir.path()), "../../outside.js ../beside.js inside.js sub/deeper.js"},
      {page, "none"},  // the page alone
  };
  makeWebView();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.readAccess.absoluteString());
    ASSERT_TRUE(waitForLoad([&] { webView->loadFileURL(page, c.readAccess); }));
    // The page writes 'none' when nothing loaded, so the title ends up non-empty in every case and
    // the wait can finish.
    EXPECT_TRUE(dispatch::pumpUntil([&] { return !webView->title().value_or("").empty(); }, kPageTimeout));
    EXPECT_EQ(webView->title(), std::optional<std::string>(c.loaded));
  }
}

}  // namespace
}  // namespace lumora::webkit::test
