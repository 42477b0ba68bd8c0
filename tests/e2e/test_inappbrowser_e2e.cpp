// The in-app browser driven from the app's page in the real web view: the event
// sequence of an open, a failed load, beforeload holding and releasing loads,
// messages from the page, injections answering through the page, hide and show,
// close, the URLs that go to the system, and what the browser's page sees of the
// simulated phone.
#include "inappbrowser_fixture.h"

#include "platform/uikit/Device.h"
#include "platform/services/DeviceURLOpener.h"
#include "platform/uikit/Screen.h"

namespace lumora::engine_test {
namespace {

// Each element drives one navigation path: b is a plain link, tel leaves for the phone, new asks
// for a new window, and the form sends a POST. The paths are root-relative, so they resolve
// against whatever address the test's HTTP server has.
constexpr const char* kPageA =
    "<!doctype html><html><head><title>A</title></head><body>"
    "<a id='b' href='/b.html'>b</a> <a id='tel' href='tel:+15550100'>call</a>"
    " <a id='new' href='/b.html' target='_blank'>new</a>"
    "<form id='form' method='post' action='/posted.html'><input name='x' value='1'></form></body></html>";
constexpr const char* kPageB = "<!doctype html><html><head><title>B</title></head><body>B</body></html>";

// Each test calls startApp itself, because some of them add files to the app's www folder or
// change the screen first. ASSERT inside startApp only leaves startApp, which is why
// HasFatalFailure is checked right after it.
class InAppBrowserE2E : public InAppBrowserTest {
 protected:
  void SetUp() override {
    InAppBrowserTest::SetUp();
    http.pages["/a.html"] = kPageA;
    http.pages["/b.html"] = kPageB;
    http.pages["/posted.html"] = "<!doctype html><title>posted</title>";
    http.pages["/script.js"] = "window.fromFile = 7;";
    http.pages["/style.css"] = "body { color: rgb(1, 2, 3); }";
    // Device::current() is shared by all tests in the process, and one test waits for an exact
    // number of opened URLs, so a leftover entry would break its count.
    Device::current().reset();
  }
  void TearDown() override {
    // The base fixture goes first, so whatever its teardown leaves on the shared device is wiped
    // by the reset after it.
    InAppBrowserTest::TearDown();
    Device::current().reset();
  }

  // dump() writes each argument as a JSON string, which is also a valid script literal, so quotes
  // and backslashes in a URL or option cannot end the string early. Passing only a URL x runs
  // open("x", "_blank", "").
  void open(const std::string& url, const std::string& target = "_blank", const std::string& options = "") {
    run("open(" + Value(url).dump() + ", " + Value(target).dump() + ", " + Value(options).dump() + ")");
  }

  // The index counts from the start of the page's events array, so a test that runs "events = []"
  // starts again at 0. If too few events arrive in time the result is a null Value, which fails
  // the comparison instead of reading past the end.
  Value event(std::size_t index) {
    Value all = waitForEvents(index + 1);
    return index < all.size() ? all[index] : Value();
  }
};

TEST_F(InAppBrowserE2E, OpenSendsLoadStartThenLoadStopAndShowsTheBrowserOverTheApp) {
  startApp();
  ASSERT_FALSE(HasFatalFailure());
  const std::string a = http.url("/a.html");
  open(a);
  EXPECT_EQ(event(0), Value({{"type", "loadstart"}, {"url", a}}));
  EXPECT_EQ(event(1), Value({{"type", "loadstop"}, {"url", a}}));
  // The events and the presentation are separate, so a loadstop does not yet mean that the browser
  // is on screen; the checks on the window and its controls come after this wait.
  ASSERT_TRUE(dispatch::pumpUntil([&] { return browserShown(); }, kTimeout));
  EXPECT_TRUE(plugin()->tmpWindow()->isKeyWindow());
  EXPECT_EQ(browser()->addressLabel()->text(), a);
  EXPECT_FALSE(browser()->spinner()->isAnimating());
  EXPECT_EQ(browser()->parentViewController()->modalPresentationStyle(), ui::ModalPresentationStyle::FullScreen);

  // A link in the page: another loadstart/loadstop pair; back becomes possible.
  evaluateInBrowser("document.getElementById('b').click()");
  // Asking for index 3 first waits until four events exist, so index 2 is already there on the
  // next line.
  EXPECT_EQ(event(3), Value({{"type", "loadstop"}, {"url", http.url("/b.html")}}));
  EXPECT_EQ(event(2), Value({{"type", "loadstart"}, {"url", http.url("/b.html")}}));
  EXPECT_TRUE(browser()->backButton()->enabled());

  // A new-window link loads in the same browser web view.
  browser()->backButton()->tap();
  // Both waits matter. The link exists only on page A, and the title must be A again before the
  // click, or the later wait for B could be met by the page that was showing before going back.
  ASSERT_TRUE(dispatch::pumpUntil([&] { return browser()->forwardButton()->enabled(); }, kTimeout));
  ASSERT_TRUE(dispatch::pumpUntil([&] { return evaluateInBrowser("document.title") == Value("A"); }, kTimeout));
  evaluateInBrowser("document.getElementById('new').click()");
  // evaluateInBrowser reads the browser's existing web view, so seeing B there shows that the
  // target='_blank' link was loaded in place.
  ASSERT_TRUE(dispatch::pumpUntil([&] { return evaluateInBrowser("document.title") == Value("B"); }, kTimeout));
  EXPECT_EQ(http.requests.back(), "GET /b.html");
}

TEST_F(InAppBrowserE2E, FailedLoadSendsLoadErrorWithWebKitsCodeAndText) {
  startApp();
  ASSERT_FALSE(HasFatalFailure());
  std::string url;
  {
    HttpServer gone;  // listens only while it lives: its port then refuses
    // Only the address is kept. The server is destroyed at the closing brace, before open runs, so
    // the connection has nobody to answer it.
    url = gone.url("/gone.html");
  }
  open(url);
  // Index 1 is fetched before index 0, so that one wait covers both events.
  Value error = event(1);
  EXPECT_EQ(event(0).value("type", ""), "loadstart");
  EXPECT_EQ(error.value("type", ""), "loaderror");
  EXPECT_EQ(error.value("url", ""), url);
  // A real load failure carries a numeric code, unlike the beforeload=post report, whose code is
  // the string "-1". The exact number and text are left open here.
  EXPECT_TRUE(error["code"].is_number_integer()) << error.dump();
  EXPECT_FALSE(error.value("message", "").empty()) << error.dump();
  EXPECT_EQ(browser()->addressLabel()->text(), "Load Error");
}

TEST_F(InAppBrowserE2E, BeforeloadYesHoldsEachTopLevelLoadUntilScriptLetsItGo) {
  startApp();
  ASSERT_FALSE(HasFatalFailure());
  const std::string a = http.url("/a.html");
  open(a, "_blank", "beforeload=yes");
  // With beforeload=yes the first event is beforeload, not loadstart: the load has not begun and
  // the page has to decide.
  EXPECT_EQ(event(0), Value({{"type", "beforeload"}, {"url", a}}));
  // Nothing loaded while held.
  EXPECT_TRUE(http.requests.empty());
  // This is the release. The next event is loadstart, so the released load is not held a second
  // time.
  run("ref._loadAfterBeforeload(" + Value(a).dump() + ")");
  EXPECT_EQ(event(1), Value({{"type", "loadstart"}, {"url", a}}));
  EXPECT_EQ(event(2).value("type", ""), "loadstop");
  // The next top-level load is held again.
  evaluateInBrowser("document.getElementById('b').click()");
  EXPECT_EQ(event(3), Value({{"type", "beforeload"}, {"url", http.url("/b.html")}}));
  // Only the request for A was made. The click on b produced its beforeload event, but no request
  // for /b.html reached the server.
  EXPECT_EQ(http.requests, std::vector<std::string>{"GET /a.html"});
}

TEST_F(InAppBrowserE2E, BeforeloadGetLetsPostThroughAndPostReportsEachDecision) {
  startApp();
  ASSERT_FALSE(HasFatalFailure());
  const std::string a = http.url("/a.html");
  open(a, "_blank", "beforeload=get");
  EXPECT_EQ(event(0).value("type", ""), "beforeload");
  run("ref._loadAfterBeforeload(" + Value(a).dump() + ")");
  // Indices 0 to 2 are beforeload, loadstart and loadstop of page A, so the form's events start at
  // 3.
  EXPECT_EQ(event(2).value("type", ""), "loadstop");
  evaluateInBrowser("document.getElementById('form').submit()");
  // With beforeload=get a POST is not held: the event after the submit is loadstart itself, with
  // no beforeload in front of it.
  EXPECT_EQ(event(3), Value({{"type", "loadstart"}, {"url", http.url("/posted.html")}}));
  EXPECT_EQ(event(4).value("type", ""), "loadstop");
  EXPECT_EQ(http.requests.back(), "POST /posted.html");
  run("ref.close()");
  EXPECT_EQ(event(5).value("type", ""), "exit");

  // beforeload=post: every decision reports, and the load goes on.
  run("events = []");
  // The array was emptied just before, so index 0 is the first event of this second browser and
  // not the old beforeload.
  open(a, "_blank", "beforeload=post");
  Value first = event(0);
  EXPECT_EQ(first, Value({{"type", "loaderror"},
                          {"url", a},
                          {"code", "-1"},
                          {"message", "beforeload doesn't yet support POST requests"}}));
  // The loadstop is looked for anywhere in the list, because the number of loaderror reports ahead
  // of it is not fixed by this test.
  ASSERT_TRUE(waitForScript("events.some(function (e) { return e.type === 'loadstop'; })"));
}

TEST_F(InAppBrowserE2E, PageMessagesAndInjectionsAnswerThroughThePage) {
  startApp();
  ASSERT_FALSE(HasFatalFailure());
  open(http.url("/a.html"));
  // The page must have finished loading before it is scripted, and its loadstart and loadstop take
  // indices 0 and 1.
  ASSERT_EQ(event(1).value("type", ""), "loadstop");

  // What the page posts: JSON objects and arrays become "message" events; other
  // values carry nothing and are ignored.
  LogCapture log;
  // Ten values are posted and only the last two, JSON text of an object and of an array, become
  // events. The script ends in true so that its own result is a plain value.
  evaluateInBrowser(
      "var h = webkit.messageHandlers.lumora_iab;"
      "h.postMessage('not json'); h.postMessage(42); h.postMessage(null); h.postMessage(true);"
      "h.postMessage('\"text\"'); h.postMessage({}); h.postMessage({id: 'x'}); h.postMessage({id: 'InAppBrowser1', d: 5});"
      "h.postMessage(JSON.stringify({a: 1})); h.postMessage('[1,2]'); true");
  // Finding {a: 1} at index 2 also proves that the eight posts before it added no event, since
  // messages arrive in the order they were posted.
  EXPECT_EQ(event(2), Value({{"type", "message"}, {"data", {{"a", 1}}}}));
  EXPECT_EQ(event(3), Value({{"type", "message"}, {"data", {1, 2}}}));
  // This line fits the object without an id, and the next one fits the id 'x', which is a string
  // but not a known form of callback id.
  EXPECT_TRUE(log.contains("InAppBrowser callback called with missing or non-string callback id"));
  EXPECT_TRUE(log.contains("InAppBrowser callback called with invalid callbackId: x"));

  // executeScript answers an array holding the value; files and styles answer [].
  run("answer('executeScript', {code: '1+1'})");
  // Each injection is awaited before the next is sent, so the positions in answers stay fixed: 0
  // for the code, 1 for the script file, 2 for the style file.
  ASSERT_TRUE(waitForScript("answers.length >= 1"));
  EXPECT_EQ(evaluate("JSON.stringify(answers[0])"), Value("[2]"));
  run("answer('executeScript', {file: " + Value(http.url("/script.js")).dump() + "})");
  ASSERT_TRUE(waitForScript("answers.length >= 2"));
  // The value is read straight after the answer with no further wait, so the answer for a file
  // must not come before the file has run.
  EXPECT_EQ(evaluateInBrowser("window.fromFile"), Value(7));
  run("answer('insertCSS', {file: " + Value(http.url("/style.css")).dump() + "})");
  ASSERT_TRUE(waitForScript("answers.length >= 3"));
  EXPECT_EQ(evaluateInBrowser("getComputedStyle(document.body).color"), Value("rgb(1, 2, 3)"));
  run("answer('insertCSS', {code: 'body { background: rgb(4, 5, 6) }'})");
  // Here the effect is polled instead of the answer count, because what matters is that the style
  // takes hold in the page.
  EXPECT_TRUE(dispatch::pumpUntil(
      [&] { return evaluateInBrowser("getComputedStyle(document.body).backgroundColor") == Value("rgb(4, 5, 6)"); },
      kTimeout));
  // slice(1, 3) picks positions 1 and 2, the two file injections, each answered with an empty
  // array.
  EXPECT_EQ(evaluate("JSON.stringify(answers.slice(1, 3))"), Value("[[],[]]"));
  // Source that is not valid script answers nothing, and is logged.
  run("answer('executeScript', {code: '1+'})");
  // No answer will come for this one, so the log is the only thing to wait for.
  ASSERT_TRUE(dispatch::pumpUntil([&] { return log.containsSubstring("evaluateJavaScript error : "); }, kTimeout));
  // A quote in the code stays inside the string it is given as.
  run(R"(answer('executeScript', {code: "'it\\'s \"q\"'"}))");
  // The page's script literal turns into the code 'it\'s "q"', which evaluates to it's "q". Both
  // kinds of quote must survive being wrapped for the answer. The search covers all answers, so it
  // does not depend on how many came earlier.
  EXPECT_TRUE(waitForScript(R"(answers.some(function (a) { return a[0] === 'it\'s "q"'; }))"));
}

TEST_F(InAppBrowserE2E, HideThenShowKeepsThePageAndCloseSendsOneExit) {
  startApp();
  ASSERT_FALSE(HasFatalFailure());
  open(http.url("/a.html"));
  ASSERT_EQ(event(1).value("type", ""), "loadstop");
  ASSERT_TRUE(dispatch::pumpUntil([&] { return browserShown(); }, kTimeout));
  // A variable on window is lost on any reload, so reading 42 after show proves that the same page
  // stayed alive while hidden.
  evaluateInBrowser("window.marker = 42");

  run("ref.hide()");
  ASSERT_TRUE(dispatch::pumpUntil([&] { return !browser()->isViewVisible(); }, kTimeout));
  // Hiding drops the browser's window and makes the app's window key again; the browser object
  // itself remains.
  EXPECT_FALSE(plugin()->tmpWindow());
  EXPECT_TRUE(uiWindow->isKeyWindow());
  run("ref.show()");
  ASSERT_TRUE(dispatch::pumpUntil([&] { return browserShown(); }, kTimeout));
  EXPECT_EQ(evaluateInBrowser("window.marker"), Value(42));
  // Still only loadstart and loadstop: neither hide nor show sends an event.
  EXPECT_EQ(events().size(), 2u) << events().dump();

  run("ref.close()");
  EXPECT_EQ(event(2), Value({{"type", "exit"}}));
  // The exit event can reach the page before the browser object is gone, hence the wait before
  // checking what close left behind.
  ASSERT_TRUE(dispatch::pumpUntil([&] { return !browser(); }, kTimeout));
  EXPECT_FALSE(plugin()->callbackId());
  EXPECT_TRUE(uiWindow->isKeyWindow());
  LogCapture log;
  run("ref.close(); ref.show(); ref.hide()");
  // The three calls run in order, so once the message of the last one, hide, is logged, the other
  // two can be checked without waiting.
  ASSERT_TRUE(dispatch::pumpUntil([&] { return log.contains("Tried to hide IAB after it was closed."); }, kTimeout));
  EXPECT_TRUE(log.contains("IAB.close() called but it was already closed."));
  EXPECT_TRUE(log.contains("Tried to show IAB after it was closed."));
  // The count stays at loadstart, loadstop and exit, so a second close sends no second exit.
  EXPECT_EQ(evaluate("events.length"), Value(3));
}

TEST_F(InAppBrowserE2E, ClosingAHiddenBrowserEndsItAtOnce) {
  startApp({{"www/local.html", "<!doctype html><title>local</title><body>local</body>"}});
  ASSERT_FALSE(HasFatalFailure());
  open("local.html", "_blank", "hidden=yes");
  Value stop = event(1);
  EXPECT_EQ(stop.value("type", ""), "loadstop");
  EXPECT_EQ(stop.value("url", ""), fileURL("local.html").absoluteString());
  EXPECT_FALSE(plugin()->tmpWindow());
  // Read access is limited to the opened file itself, not to the folder it lies in.
  EXPECT_EQ(browserWebView()->readAccessURL(), std::optional<lumora::URL>(fileURL("local.html")));
  run("ref.close()");
  EXPECT_EQ(event(2), Value({{"type", "exit"}}));
  // There is no wait here, unlike after closing a visible browser: with nothing on screen to
  // dismiss, the browser is already gone when the exit event is seen.
  EXPECT_FALSE(browser());
}

TEST_F(InAppBrowserE2E, SystemTargetsAndSchemesReachTheDevice) {
  startApp();
  ASSERT_FALSE(HasFatalFailure());
  // With this opener, URLs handed to the system end up in Device's list, which the lambda below
  // reads.
  ui::Application::sharedApplication().setURLOpener(std::make_shared<DeviceURLOpener>());
  auto opened = [] {
    std::vector<std::string> urls;
    for (const auto& o : Device::current().openedURLs()) urls.push_back(o.url);
    return urls;
  };

  open("https://example.org/page", "_system");
  // This address goes to the system although the target is _blank, so the target alone does not
  // decide.
  open("https://apps.apple.com/app/id1", "_blank");
  ASSERT_TRUE(dispatch::pumpUntil([&] { return opened().size() == 2; }, kTimeout));
  EXPECT_EQ(opened(), (std::vector<std::string>{"https://example.org/page", "https://apps.apple.com/app/id1"}));
  EXPECT_FALSE(browser());
  // The open callback stays registered.
  EXPECT_EQ(evaluate("lumora.require('lumora/exec').hasCallback(ref._callbackId)"), Value(true));

  // A tel: link in the browser goes to the phone; the page stays, without loadstart.
  open(http.url("/a.html"));
  ASSERT_TRUE(waitForScript("events.length >= 2"));
  evaluateInBrowser("document.getElementById('tel').click()");
  ASSERT_TRUE(dispatch::pumpUntil([&] { return opened().size() == 3; }, kTimeout));
  EXPECT_EQ(opened().back(), "tel:+15550100");
  // The title is still A, so the tel: link was cancelled in the web view and did not replace the
  // page.
  EXPECT_EQ(evaluateInBrowser("document.title"), Value("A"));
  // Exactly one pair of events: neither the two system opens nor the tel: link added any.
  EXPECT_EQ(types(), (std::vector<std::string>{"loadstart", "loadstop"}));
}

// What script gives open reaches the browser as given: no URL is refused, not opened
// as a page named "undefined"; an option of a later open applies to the browser it
// reuses.
TEST_F(InAppBrowserE2E, OpenTakesWhatScriptGaveItAlsoOnAReusedBrowser) {
  startApp();
  ASSERT_FALSE(HasFatalFailure());
  run("open(undefined, '_blank', '')");
  // This loaderror has no code, and its url is an empty string. It keeps index 0, because the
  // array is not emptied in this test.
  EXPECT_EQ(event(0), Value({{"type", "loaderror"}, {"url", ""}, {"message", "incorrect number of arguments"}}));
  EXPECT_FALSE(browser());

  const char* overscroll = "getComputedStyle(document.documentElement).overscrollBehavior";
  open(http.url("/a.html"));
  // After the refused open, page A takes indices 1 and 2 and page B takes 3 and 4.
  ASSERT_EQ(event(2).value("type", ""), "loadstop");
  EXPECT_EQ(evaluateInBrowser(overscroll), Value("auto"));
  open(http.url("/b.html"), "_blank", "disallowoverscroll=yes");
  ASSERT_EQ(event(4).value("type", ""), "loadstop");
  // The first open left the default auto, so none can only come from the option given with the
  // second open.
  EXPECT_EQ(evaluateInBrowser(overscroll), Value("none"));
}

TEST_F(InAppBrowserE2E, SelfLoadsInTheAppsOwnWebView) {
  startApp({{"www/second.html", "<!doctype html><title>second</title><body>second</body>"}});
  ASSERT_FALSE(HasFatalFailure());
  open("second.html", "_self");
  ASSERT_TRUE(waitForTitle("second"));
  EXPECT_FALSE(browser());
  // The engine is the app's own web view; its URL changed, and no browser was created for the
  // target _self.
  EXPECT_EQ(engine->URL(), std::optional<lumora::URL>(fileURL("second.html")));
}

// The browser's page sees the phone as the app's does: its user agent, platform,
// touch, a coarse pointer without hover also in style sheets, and its own web
// view's safe-area insets (the toolbar at the top leaves the home indicator's
// inset at the bottom of the notched screen).
TEST_F(InAppBrowserE2E, ThePageSeesThePhoneAndTheWebViewsSafeArea) {
  ui::Screen& screen = ui::Screen::mainScreen();
  const ui::ScreenProfile saved = screen.profile();
  screen.setProfile(*ui::Screen::profileNamed("notched"));
  // The screen is shared by all tests, so the saved profile is put back by a destructor, which
  // also runs when an ASSERT leaves the test early.
  struct Restore {
    ui::Screen& screen;
    ui::ScreenProfile profile;
    ~Restore() { screen.setProfile(profile); }
  } restore{screen, saved};
  // The insets reach the page through viewport-fit=cover and env(). The variable --touch is set
  // only if the style sheet's media query matches both conditions, which checks the style engine
  // apart from matchMedia.
  http.pages["/phone.html"] =
      "<!doctype html><html><head><meta name='viewport' content='width=device-width, viewport-fit=cover'>"
      "<style>#s { padding-top: env(safe-area-inset-top); padding-bottom: env(safe-area-inset-bottom); }"
      " @media (pointer: coarse) and (hover: none) { #s { --touch: 1; } }</style></head>"
      "<body><div id='s'></div></body></html>";
  startApp();
  ASSERT_FALSE(HasFatalFailure());
  open(http.url("/phone.html"), "_blank", "location=no,toolbarposition=top");
  ASSERT_EQ(event(1).value("type", ""), "loadstop");
  ASSERT_TRUE(dispatch::pumpUntil([&] { return browserShown(); }, kTimeout));
  // Everything is gathered in one evaluation and returned as JSON text, which is parsed back here.
  // Computed padding reads like "34px", and parseFloat turns it into 34.
  Value seen = Value::parse(
      evaluateInBrowser("var s = getComputedStyle(document.getElementById('s'));"
                        "JSON.stringify({platform: navigator.platform, agent: /iPhone OS/.test(navigator.userAgent),"
                        " touchPoints: navigator.maxTouchPoints, ontouchstart: 'ontouchstart' in window,"
                        " screen: [screen.width, screen.height], scale: devicePixelRatio,"
                        " coarse: matchMedia('(pointer: coarse)').matches, css: s.getPropertyValue('--touch').trim(),"
                        " insets: [parseFloat(s.paddingTop), parseFloat(s.paddingBottom)]})")
          .get<std::string>());
  EXPECT_EQ(seen["platform"], "iPhone");
  EXPECT_EQ(seen["agent"], true);
  EXPECT_EQ(seen["touchPoints"], 5);
  EXPECT_EQ(seen["ontouchstart"], true);
  // Script sees the size in points: 375 by 812 at scale 3 is 1125 by 2436 pixels.
  EXPECT_EQ(seen["screen"], Value::array({375, 812}));
  EXPECT_EQ(seen["scale"], 3);
  EXPECT_EQ(seen["coarse"], true);
  EXPECT_EQ(seen["css"], "1");
  ui::EdgeInsets insets = browserWebView()->safeAreaInsets();
  EXPECT_EQ(insets.bottom, 34);
  // The page's insets are compared with those of its own web view, not of the whole screen, since
  // the toolbar at the top changes what the web view has to avoid.
  EXPECT_EQ(seen["insets"], Value::array({insets.top, insets.bottom})) << seen.dump();
}

}  // namespace
}  // namespace lumora::engine_test
