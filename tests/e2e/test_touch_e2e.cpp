// The pointer as a finger: a press, drag and release in the app's real window
// (driven through the X server with xdotool) reaches the page as touch events and
// pointer events of type "touch"; a tap adds the compatibility mouse events and the
// click, a drag does not. Runs alone (the pointer is shared).
#include "test_engine_fixture.h"

#include <cstdlib>
#include <string>

// Last: X11's headers define macros (None, Always...) that clash with our names.
#include <gdk/x11/gdkx.h>

namespace lumora::engine_test {
namespace {

constexpr const char* kTouchPage =
    "<!doctype html><html><head><meta charset='utf-8'><title>touch</title>"
    "<script src='lumora.js'></script>"
    "<style>body{margin:0} #pad{position:absolute;left:0;top:0;width:300px;height:300px;background:#ccc}</style>"
    "</head><body><div id='pad'></div><script>"
    "window.log = []; var pad = document.getElementById('pad');"
    "['touchstart', 'touchmove', 'touchend', 'pointerdown', 'pointermove', 'pointerup', 'mousedown', 'mousemove',"
    " 'mouseup', 'click'].forEach(function (type) {"
    "  pad.addEventListener(type, function (e) {"
    "    var entry = {type: type};"
    "    if (e.changedTouches) { var t = e.changedTouches[0]; entry.touches = e.touches.length;"
    "      entry.target = e.targetTouches.length; entry.x = Math.round(t.clientX); entry.y = Math.round(t.clientY); }"
    "    if (e.pointerType !== undefined) entry.pointerType = e.pointerType;"
    "    log.push(entry); });"
    "});</script></body></html>";

class TouchInTheWebView : public WindowedAppTest {
 protected:
  void TearDown() override {
    xdo("mouseup 1");
    WindowedAppTest::TearDown();
  }

  void startApp() {
    bundle.config(
              "<?xml version='1.0' encoding='utf-8'?><widget id='org.lumora.test' version='1.0.0'>"
              "<content src='index.html'/></widget>")
        .file("www/index.html", kTouchPage);
    showApp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForScript("window.lumora && lumora.isDeviceReady()"));
    renderer->sync();
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(renderer->gtkWindow()));
    if (GDK_IS_X11_SURFACE(surface)) xid = std::to_string(gdk_x11_surface_get_xid(surface));
  }

  bool xdo(const std::string& args) {
    if (xid.empty()) return true;
    return std::system(("xdotool " + args).c_str()) == 0;
  }
  bool moveTo(int x, int y) {
    int px = static_cast<int>(engine->webView()->frameInWindow().minX()) + x;
    int py = static_cast<int>(engine->webView()->frameInWindow().minY()) + y;
    return xdo("windowraise " + xid) &&
           xdo("mousemove --sync --window " + xid + " " + std::to_string(px) + " " + std::to_string(py));
  }

  // The types the page saw, from entry `from` on, joined by spaces.
  std::string types(int from) {
    return evaluate("log.slice(" + std::to_string(from) + ").map(function (e) { return e.type; }).join(' ')")
        .get<std::string>();
  }

  std::string xid;
};

TEST_F(TouchInTheWebView, ADragIsATouchAndATapAddsTheMouseEventsAndTheClick) {
  startApp();
  ASSERT_FALSE(HasFatalFailure());
  if (xid.empty()) GTEST_SKIP() << "the pointer is driven through X (xdotool)";

  // A drag: touch and pointer events only, the finger's coordinates in the touch lists.
  ASSERT_TRUE(moveTo(50, 50));
  ASSERT_TRUE(xdo("mousedown 1"));
  ASSERT_TRUE(moveTo(50, 100));
  ASSERT_TRUE(moveTo(50, 150));
  ASSERT_TRUE(xdo("mouseup 1"));
  ASSERT_TRUE(waitForScript("log.some(function (e) { return e.type === 'touchend'; })")) << types(0);
  std::string drag = types(0);
  EXPECT_EQ(drag.rfind("pointerdown touchstart pointermove touchmove", 0), 0u) << drag;
  EXPECT_EQ(drag.substr(drag.size() - std::string("pointerup touchend").size()), "pointerup touchend") << drag;
  EXPECT_EQ(drag.find("mouse"), std::string::npos) << drag;
  EXPECT_EQ(drag.find("click"), std::string::npos) << drag;
  EXPECT_EQ(evaluate("JSON.stringify(log.filter(function (e) { return e.type.indexOf('touch') === 0; })"
                     ".map(function (e) { return [e.type, e.touches, e.target, e.x, e.y]; })"
                     ".filter(function (e, i, all) { return i === 0 || i === all.length - 1; }))"),
            Value("[[\"touchstart\",1,1,50,50],[\"touchend\",0,0,50,150]]"));
  EXPECT_EQ(evaluate("log.filter(function (e) { return e.type.indexOf('pointer') === 0 && e.pointerType !== 'touch'; })"
                     ".length"),
            Value(0));

  // A tap: then the compatibility mouse events and the click, in the phone's order.
  int before = evaluate("log.length").get<int>();
  ASSERT_TRUE(moveTo(120, 120));
  ASSERT_TRUE(xdo("click 1"));
  ASSERT_TRUE(waitForScript("log.some(function (e) { return e.type === 'click'; })")) << types(before);
  EXPECT_EQ(types(before), "pointerdown touchstart pointerup touchend mousemove mousedown mouseup click");
}

// A page that cancels touchstart gets neither the mouse events nor the click.
TEST_F(TouchInTheWebView, ACancelledTouchGetsNoClick) {
  startApp();
  ASSERT_FALSE(HasFatalFailure());
  if (xid.empty()) GTEST_SKIP() << "the pointer is driven through X (xdotool)";
  evaluate("pad.addEventListener('touchstart', function (e) { e.preventDefault(); }); true");
  ASSERT_TRUE(moveTo(120, 120));
  ASSERT_TRUE(xdo("click 1"));
  // WebKit sends the release's click in the same turn as its mouseup, before the
  // page answers this script.
  ASSERT_TRUE(waitForScript("log.some(function (e) { return e.type === 'touchend'; })"));
  EXPECT_EQ(types(0), "pointerdown touchstart pointerup touchend");
}

}  // namespace
}  // namespace lumora::engine_test
