// The in-app browser as a person meets it: the website data it clears before
// opening, the page's dialogs over the browser, `lumora sim` tapping its buttons and
// swiping its sheet away, and the toolbar drawn where the options put it.
#include "inappbrowser_fixture.h"

#include <chrono>

#include "platform/sim/SimServer.h"
#include "platform/uikit/Screen.h"
#include "platform/webkit/WebsiteDataStore.h"
#include "webview/LMRWebViewProcessPoolFactory.h"

namespace lumora::engine_test {
namespace {

constexpr const char* kShownPageA =
    "<!doctype html><html><head><title>A</title></head><body><a id='b' href='/b.html'>b</a></body></html>";
constexpr const char* kShownPageB = "<!doctype html><html><head><title>B</title></head><body>B</body></html>";

class InAppBrowserUI : public InAppBrowserTest {
 protected:
  void SetUp() override {
    InAppBrowserTest::SetUp();
    http.pages["/a.html"] = kShownPageA;
    http.pages["/b.html"] = kShownPageB;
  }

  // The target is always _blank here, and both strings are passed as JSON literals so that their
  // quotes stay escaped.
  void open(const std::string& url, const std::string& options = "") {
    run("open(" + Value(url).dump() + ", '_blank', " + Value(options).dump() + ")");
  }
  // Counts every event of the type since the array was last emptied. A second load without
  // emptying needs count 2, or the first loadstop would satisfy the wait at once.
  bool waitForEventType(const std::string& type, std::size_t count = 1) {
    return waitForScript("events.filter(function (e) { return e.type === " + Value(type).dump() +
                         "; }).length >= " + std::to_string(count));
  }

  std::vector<std::string> cookieNames() {
    // The optional tells "not answered yet" from "answered with no cookies"; an empty vector alone
    // could not.
    std::optional<std::vector<std::string>> names;
    webkit::WebsiteDataStore::defaultDataStore()->getAllCookies([&](std::vector<webkit::HTTPCookie> cookies) {
      names.emplace();
      for (const auto& c : cookies) {
        // Only this test domain counts, so cookies of other hosts do not disturb the comparisons,
        // and the sorting below makes the order fixed.
        if (c.domain == "cookies.lumora.test") names->push_back(c.name);
      }
      std::sort(names->begin(), names->end());
    });
    EXPECT_TRUE(dispatch::pumpUntil([&] { return names.has_value(); }, kTimeout));
    // On a timeout the result is "?", never an empty list, so a store that does not answer cannot
    // pass for one that was cleared.
    return names.value_or(std::vector<std::string>{"?"});
  }
  void setCookies() {
    auto store = webkit::WebsiteDataStore::defaultDataStore();
    int done = 0;
    webkit::HTTPCookie session{"session", "1", "cookies.lumora.test"};
    webkit::HTTPCookie kept{"kept", "1", "cookies.lumora.test"};
    // A cookie without an expiry date is a session cookie. This one gets a date in seconds since
    // the epoch, an hour ahead, so it counts as persistent.
    kept.expiresDate = static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count() + 3600);
    store->setCookie(session, [&] { ++done; });
    store->setCookie(kept, [&] { ++done; });
    ASSERT_TRUE(dispatch::pumpUntil([&] { return done == 2; }, kTimeout));
    // A failure here only leaves setCookies, so callers check HasFatalFailure before going on. The
    // list is in sorted order.
    ASSERT_EQ(cookieNames(), (std::vector<std::string>{"kept", "session"}));
  }

  SimServer sim{"org.lumora.test", dir.file("sim")};
  std::string simAnswer(const std::string& action) {
    // The command goes straight into the server object and the answer is compared as exact text,
    // in which the key "error" comes before "ok".
    return sim.answerLine(R"({"command":"browser","action":")" + action + R"("})");
  }
};

TEST_F(InAppBrowserUI, ClearingSessionCookiesAllCookiesAndAllData) {
  startApp();
  ASSERT_FALSE(HasFatalFailure());
  setCookies();
  ASSERT_FALSE(HasFatalFailure());
  open(http.url("/a.html"), "clearsessioncache=yes");
  // The session cookie goes and the one with an expiry date stays.
  ASSERT_TRUE(dispatch::pumpUntil([&] { return cookieNames() == std::vector<std::string>{"kept"}; }, kTimeout));

  setCookies();
  ASSERT_FALSE(HasFatalFailure());
  open(http.url("/a.html"), "clearcache=yes");  // the open browser is reused
  ASSERT_TRUE(dispatch::pumpUntil([&] { return cookieNames().empty(); }, kTimeout));

  setCookies();
  ASSERT_FALSE(HasFatalFailure());
  LogCapture log;
  // The pool is remembered before the data is cleared. It starts as the factory's shared one, and
  // cleardata must leave the web view with a different one.
  auto before = browserWebView()->configuration()->processPool();
  EXPECT_EQ(before, LMRWebViewProcessPoolFactory::sharedFactory().sharedProcessPool());
  open(http.url("/a.html"), "cleardata=yes");
  ASSERT_TRUE(dispatch::pumpUntil([&] { return log.contains("Removed all WKWebView data"); }, kTimeout));
  EXPECT_TRUE(cookieNames().empty());
  EXPECT_NE(browserWebView()->configuration()->processPool(), before);
}

TEST_F(InAppBrowserUI, ScriptDialogsShowOverTheBrowserAndLeaveItOpen) {
  startApp();
  ASSERT_FALSE(HasFatalFailure());
  open(http.url("/a.html"));
  ASSERT_TRUE(waitForEventType("loadstop"));
  ASSERT_TRUE(dispatch::pumpUntil([&] { return browserShown(); }, kTimeout));

  // confirm blocks the page's script until it is answered. Starting it from a timer lets this
  // evaluation return first, so the test can go on and tap the button.
  evaluateInBrowser("setTimeout(function () { window.answer = confirm('Sure?'); }, 0); true");
  std::shared_ptr<ui::AlertController> alert;
  ASSERT_TRUE(dispatch::pumpUntil(
      [&] {
        alert = std::dynamic_pointer_cast<ui::AlertController>(browser()->presentedViewController());
        return alert != nullptr;
      },
      kTimeout));
  EXPECT_EQ(alert->message(), std::optional<std::string>("Sure?"));
  EXPECT_EQ(alert->alertTitle(), std::optional<std::string>("Engine Test"));
  EXPECT_EQ(renderer->dialogFor(*alert) != nullptr, true);
  // The dialog must hang on the browser's controller; on the app's controller it would belong to
  // the page underneath.
  EXPECT_FALSE(viewController->presentedViewController());  // not over the app's page
  ASSERT_TRUE(alert->tapActionTitled("Cancel"));
  // window.answer is undefined until confirm returns, so the wait ends only on the real answer,
  // false for Cancel.
  ASSERT_TRUE(dispatch::pumpUntil([&] { return evaluateInBrowser("window.answer") == Value(false); }, kTimeout));

  evaluateInBrowser("setTimeout(function () { window.text = prompt('Name?', 'x'); }, 0); true");
  ASSERT_TRUE(dispatch::pumpUntil(
      [&] {
        alert = std::dynamic_pointer_cast<ui::AlertController>(browser()->presentedViewController());
        return alert != nullptr;
      },
      kTimeout));
  // The typed text replaces the preset 'x', so reading Ada back shows that the field's content was
  // returned, not the default.
  alert->textFields()[0]->setText("Ada");
  ASSERT_TRUE(alert->tapActionTitled("OK"));
  ASSERT_TRUE(dispatch::pumpUntil([&] { return evaluateInBrowser("window.text") == Value("Ada"); }, kTimeout));
  EXPECT_TRUE(browserShown());
  // The dialogs sent nothing: only loadstart and loadstop are in the list.
  EXPECT_EQ(evaluate("events.length"), Value(2));
}

TEST_F(InAppBrowserUI, SimTapsTheButtonsAndSwipesTheSheetDown) {
  startApp();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(simAnswer("close"), R"({"error":"no in-app browser is open","ok":false})");
  open(http.url("/a.html"));
  ASSERT_TRUE(waitForEventType("loadstop"));
  ASSERT_TRUE(dispatch::pumpUntil([&] { return browserShown(); }, kTimeout));
  // The browser is open but has a single page in its history, so the tap is refused.
  EXPECT_EQ(simAnswer("back"), R"({"error":"the back button is disabled","ok":false})");
  evaluateInBrowser("document.getElementById('b').click()");
  ASSERT_TRUE(waitForEventType("loadstop", 2));
  EXPECT_EQ(simAnswer("back"), R"({"ok":true})");
  ASSERT_TRUE(dispatch::pumpUntil([&] { return evaluateInBrowser("document.title") == Value("A"); }, kTimeout));
  // The title can change before the button does, and a disabled button refuses the tap, so both
  // are awaited before forward.
  ASSERT_TRUE(dispatch::pumpUntil([&] { return browser()->forwardButton()->enabled(); }, kTimeout));
  EXPECT_EQ(simAnswer("forward"), R"({"ok":true})");
  ASSERT_TRUE(dispatch::pumpUntil([&] { return evaluateInBrowser("document.title") == Value("B"); }, kTimeout));
  EXPECT_EQ(simAnswer("swipe"),
            R"x({"error":"only a sheet can be swiped down (presentationstyle=pagesheet or formsheet)","ok":false})x");
  EXPECT_EQ(simAnswer("close"), R"({"ok":true})");
  ASSERT_TRUE(waitForEventType("exit"));
  ASSERT_TRUE(dispatch::pumpUntil([&] { return !browser(); }, kTimeout));

  // A sheet swiped down ends the browser too.
  run("events = []");
  open(http.url("/a.html"), "presentationstyle=formsheet");
  ASSERT_TRUE(waitForEventType("loadstop"));
  ASSERT_TRUE(dispatch::pumpUntil([&] { return browserShown(); }, kTimeout));
  EXPECT_EQ(browser()->parentViewController()->modalPresentationStyle(), ui::ModalPresentationStyle::FormSheet);
  EXPECT_EQ(simAnswer("swipe"), R"({"ok":true})");
  ASSERT_TRUE(waitForEventType("exit"));
  // Waiting for the exit shows at least one; this shows that the swipe did not send a second.
  EXPECT_EQ(evaluate("events.filter(function (e) { return e.type === 'exit'; }).length"), Value(1));
  EXPECT_FALSE(browser());
}

struct Rgb {
  int r, g, b;
  // The limits leave room for small colour changes in drawing: 255, 0, 0 passes, while white fails
  // on green and blue.
  bool red() const { return r > 200 && g < 50 && b < 50; }
};

// The colour at the point (x, y) of the window's screenshot (taken in the screen's pixels).
std::optional<Rgb> pixel(ui::GtkRenderer& renderer, const test::TempDir& dir, int x, int y) {
  // Callers give points and the image is in pixels, so at scale 2 the point (10, 42) is read at
  // (20, 84).
  const int scale = static_cast<int>(ui::Screen::mainScreen().scale());
  x *= scale;
  y *= scale;
  std::string path = dir.file("browser.png");
  if (!renderer.screenshot(path)) return std::nullopt;
  GdkTexture* texture = gdk_texture_new_from_filename(path.c_str(), nullptr);
  if (!texture) return std::nullopt;
  int width = gdk_texture_get_width(texture), height = gdk_texture_get_height(texture);
  std::vector<guchar> bytes(static_cast<std::size_t>(width) * height * 4);
  // The last argument is the length of a row in bytes, four per pixel, and must match the size the
  // buffer was given.
  gdk_texture_download(texture, bytes.data(), static_cast<gsize>(width) * 4);
  g_object_unref(texture);
  // A point outside the image gives no colour, so the buffer is not read past its end.
  if (x >= width || y >= height) return std::nullopt;
  const guchar* p = &bytes[(static_cast<std::size_t>(y) * width + x) * 4];  // B G R A
  return Rgb{p[2], p[1], p[0]};
}

TEST_F(InAppBrowserUI, ScreenshotShowsTheToolbarWhereTheOptionsPutIt) {
  startApp();
  ASSERT_FALSE(HasFatalFailure());
  const ui::Rect screen = uiWindow->bounds();
  const int middle = static_cast<int>(screen.width() / 2);
  // The status bar takes 20 points and 22 is half of the 44-point toolbar, so y = 42 is the middle
  // of a bar at the top.
  const int topBar = 20 + 22;                                  // below the status bar
  const int bottomBar = static_cast<int>(screen.height()) - 22;  // the last 44 points
  for (const char* position : {"top", "bottom"}) {
    SCOPED_TRACE(position);
    // Emptied on each pass, or the loadstop of the first position would satisfy the wait of the
    // second.
    run("events = []");
    open(http.url("/b.html"), std::string("toolbarcolor=#FF0000,location=no,toolbarposition=") + position);
    ASSERT_TRUE(waitForEventType("loadstop"));
    ASSERT_TRUE(dispatch::pumpUntil([&] { return browserShown(); }, kTimeout));
    const bool top = std::string(position) == "top";
    std::optional<Rgb> atTop, atBottom;
    EXPECT_TRUE(dispatch::pumpUntil(
        [&] {
          atTop = pixel(*renderer, dir, middle, topBar);
          atBottom = pixel(*renderer, dir, middle, bottomBar);
          // Both ends are checked: for "top" the upper point must be red and the lower one not,
          // for "bottom" the reverse. It is polled because drawing may lag behind the
          // presentation.
          return atTop && atBottom && atTop->red() == top && atBottom->red() == !top;
        },
        kTimeout))
        << "top " << (atTop ? atTop->r : -1) << "," << (atTop ? atTop->g : -1) << " bottom "
        << (atBottom ? atBottom->r : -1) << "," << (atBottom ? atBottom->g : -1);
    // The browser is closed and gone before the next position, so the second pass builds a new one
    // instead of reusing the first.
    run("ref.close()");
    ASSERT_TRUE(waitForEventType("exit"));
    ASSERT_TRUE(dispatch::pumpUntil([&] { return !browser(); }, kTimeout));
  }
}

}  // namespace
}  // namespace lumora::engine_test
