// The long-press fix in the real window: the app's view controller with the
// GestureHandler plugin loaded at start-up, drawn by the GTK renderer, and the
// pointer driven through the X server (xdotool). A press held past the recogniser's
// minimum duration is taken from WebKit, so dragging on afterwards selects nothing;
// without the preference the same drag selects the text.
#include "test_engine_fixture.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "webview/LMRGestureHandler.h"

// Last: X11's headers define macros (None, Always...) that clash with our names.
#include <gdk/x11/gdkx.h>

namespace lumora::engine_test {
namespace {

std::string config(bool suppress) {
  return std::string(R"(<?xml version='1.0' encoding='utf-8'?>
<widget id="org.lumora.test" version="1.0.0">
  <content src="index.html"/>
  <preference name="SuppressesLongPressGesture" value=")") +
         (suppress ? "true" : "false") + R"("/>
  <feature name="GestureHandler">
    <param name="ios-package" value="LMRGestureHandler"/>
    <param name="onload" value="true"/>
  </feature>
</widget>
)";
}

// Big text from the top-left corner; the page logs presses, context menus and every
// non-empty selection, and counts clicks on the button at the bottom.
constexpr const char* kLongPressPage =
    "<!doctype html><html><head><meta charset='utf-8'><title>press</title>"
    "<script src='lumora.js'></script>"
    "<style>body{margin:0;font:40px sans-serif} p{margin:0;line-height:60px}"
    " button{position:fixed;left:0;bottom:0;width:200px;height:80px}</style>"
    "<script>window.log = []; window.clicks = 0;"
    " document.addEventListener('pointerdown', function () { log.push('down'); });"
    " document.addEventListener('contextmenu', function () { log.push('menu'); });"
    " document.addEventListener('selectionchange', function () {"
    "   var text = String(getSelection()); if (text) log.push('selected:' + text); });"
    "</script></head><body>"
    "<p>alpha beta gamma delta</p><p>epsilon zeta eta theta</p>"
    "<button onclick='clicks++'>sync</button></body></html>";

class LongPressInTheWebView : public WindowedAppTest {
 protected:
  void TearDown() override {
    xdo("mouseup 1");  // never leave the button held for the next test
    WindowedAppTest::TearDown();
  }

  void startApp(bool suppress) {
    bundle.config(config(suppress)).file("www/index.html", kLongPressPage);
    showApp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForScript("window.lumora && lumora.isDeviceReady() && document.fonts.status === 'loaded'"));
    renderer->sync();
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(renderer->gtkWindow()));
    if (GDK_IS_X11_SURFACE(surface)) xid = std::to_string(gdk_x11_surface_get_xid(surface));
  }

  // Runs xdotool with `args`, the coordinates relative to the window.
  bool xdo(const std::string& args) {
    if (xid.empty()) return true;
    std::string command = "xdotool " + args;
    return std::system(command.c_str()) == 0;
  }
  // Other tests may show windows on the same display at the same time: the window is
  // raised first so that the pointer lands on it.
  bool moveTo(int x, int y) {
    return xdo("windowraise " + xid) &&
           xdo("mousemove --sync --window " + xid + " " + std::to_string(x) + " " + std::to_string(y));
  }

  // Presses the button on the page's first words and holds it until `done`. Another
  // test's window may take the press (they share the display): then it lets go and
  // presses again.
  bool pressUntil(const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (attempt > 0 && !xdo("mouseup 1")) return false;
      if (!moveTo(pageX(10), pageY(30)) || !xdo("mousedown 1")) return false;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
      while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        dispatch::pumpUntil([] { return false; }, std::chrono::milliseconds(20));
      }
    }
    return false;
  }

  // Points in the page (the web view's frame in the window plus the point).
  int pageX(int x) { return static_cast<int>(engine->webView()->frameInWindow().minX()) + x; }
  int pageY(int y) { return static_cast<int>(engine->webView()->frameInWindow().minY()) + y; }

  // A click on the button, seen by the page: everything the pointer did before it
  // has reached the page by then.
  void syncWithThePage() {
    int before = evaluate("clicks").get<int>();
    ASSERT_TRUE(moveTo(pageX(100), pageY(static_cast<int>(engine->webView()->frame().height()) - 40)));
    ASSERT_TRUE(xdo("click 1"));
    ASSERT_TRUE(waitForScript("clicks === " + std::to_string(before + 1)));
  }

  std::string xid;
};

TEST_F(LongPressInTheWebView, AHeldPressDoesNotSelectWhileSuppressed) {
  startApp(true);
  ASSERT_FALSE(HasFatalFailure());
  if (xid.empty()) GTEST_SKIP() << "the pointer is driven through X (xdotool)";
  auto plugin = std::dynamic_pointer_cast<LMRGestureHandler>(viewController->getCommandInstance("GestureHandler"));
  ASSERT_TRUE(plugin && plugin->lpgr());
  auto lpgr = plugin->lpgr();
  ASSERT_TRUE(lpgr->view() && lpgr->view()->isDescendantOf(*engine->webView()));

  ASSERT_TRUE(pressUntil([&] { return lpgr->state() == ui::GestureRecognizerState::Ended; }))
      << "the long press was not recognised";
  ASSERT_TRUE(moveTo(pageX(350), pageY(90)));
  ASSERT_TRUE(xdo("mouseup 1"));
  syncWithThePage();
  std::string log = evaluate("JSON.stringify(log)").get<std::string>();
  EXPECT_EQ(log.find("selected:"), std::string::npos) << log;
  EXPECT_EQ(log.find("menu"), std::string::npos) << log;
}

// The same drag without the preference selects: the check above can fail.
TEST_F(LongPressInTheWebView, TheSameDragSelectsWithoutTheFix) {
  startApp(false);
  ASSERT_FALSE(HasFatalFailure());
  if (xid.empty()) GTEST_SKIP() << "the pointer is driven through X (xdotool)";
  auto plugin = std::dynamic_pointer_cast<LMRGestureHandler>(viewController->getCommandInstance("GestureHandler"));
  ASSERT_TRUE(plugin && !plugin->lpgr());

  ASSERT_TRUE(pressUntil([&] { return evaluate("log.indexOf('down') >= 0") == Value(true); }))
      << "the page saw no press";
  ASSERT_TRUE(moveTo(pageX(350), pageY(90)));
  ASSERT_TRUE(waitForScript("log.some(function (e) { return e.indexOf('selected:alpha') === 0; })"))
      << evaluate("JSON.stringify(log)").get<std::string>();
  ASSERT_TRUE(xdo("mouseup 1"));
}

}  // namespace
}  // namespace lumora::engine_test
