// The status bar plugin seen from a page in the real web view: the app's view
// controller loads config.xml (StatusBar mapped and loaded at start-up) and its
// start page with the bridge's script module and the StatusBar wrapper, in a key
// window drawn by the GTK renderer. The page hears the visibility at _ready, every
// hide and show, and a tap on the status bar as the window event "statusTap"; the
// strip shows the colour the page asked for.
#include "test_engine_fixture.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include "plugins/statusbar/LMRStatusBar.h"

namespace lumora::engine_test {
namespace {

std::string statusBarWrapper() {
  std::ifstream in(LUMORA_SOURCE_DIR "/js/plugins/StatusBar.js");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr const char* kStatusBarConfig = R"(<?xml version='1.0' encoding='utf-8'?>
<widget id="org.lumora.test" version="1.0.0">
  <content src="index.html"/>
  <feature name="StatusBar">
    <param name="ios-package" value="LMRStatusBar"/>
    <param name="onload" value="true"/>
  </feature>
</widget>
)";

// Records every result the native side delivers to the wrapper's _ready callback
// (in `got`) and every "statusTap" window event (in `taps`).
constexpr const char* kStatusBarPage =
    "<!doctype html><html><head><meta charset='utf-8'><title>statusbar</title>"
    "<script src='lumora.js'></script>"
    "<script>window.got = []; window.taps = 0;"
    " window.addEventListener('statusTap', function () { taps++; });"
    " var exec = lumora.exec;"
    " lumora.exec = function (ok, fail, service, action, args) {"
    "   if (service === 'StatusBar' && action === '_ready') {"
    "     var inner = ok; ok = function (event) { got.push(event); inner(event); };"
    "   }"
    "   return exec.call(this, ok, fail, service, action, args);"
    " };</script>"
    "<script src='plugins/StatusBar.js'></script>"
    "</head><body style='margin:0;background:#fff'></body></html>";

struct Rgb {
  int r = -1, g = -1, b = -1;
};

// The colour of the window's top-left corner, inside the status bar and away from
// its clock; nothing while the window has not drawn yet.
std::optional<Rgb> stripColour(ui::GtkRenderer& renderer, const test::TempDir& dir) {
  std::string path = dir.file("window.png");
  if (!renderer.screenshot(path)) return std::nullopt;
  GdkTexture* texture = gdk_texture_new_from_filename(path.c_str(), nullptr);
  if (!texture) return std::nullopt;
  int width = gdk_texture_get_width(texture);
  std::vector<guchar> bytes(static_cast<std::size_t>(width) * gdk_texture_get_height(texture) * 4);
  gdk_texture_download(texture, bytes.data(), static_cast<gsize>(width) * 4);
  g_object_unref(texture);
  const guchar* pixel = &bytes[(static_cast<std::size_t>(10) * width + 2) * 4];  // B G R A
  return Rgb{pixel[2], pixel[1], pixel[0]};
}

class StatusBarInTheWebView : public WindowedAppTest {
 protected:
  void startApp() {
    bundle.config(kStatusBarConfig).file("www/index.html", kStatusBarPage).file("www/plugins/StatusBar.js", statusBarWrapper());
    showApp();
  }
};

TEST_F(StatusBarInTheWebView, VisibilityHideShowTapAndStripColourReachThePage) {
  startApp();
  ASSERT_FALSE(HasFatalFailure());
  auto plugin = std::dynamic_pointer_cast<LMRStatusBar>(viewController->getCommandInstance("StatusBar"));
  ASSERT_TRUE(plugin);

  // deviceready -> _ready answers that the status bar shows.
  ASSERT_TRUE(waitForScript("window.lumora && lumora.isDeviceReady() && got.length >= 1"));
  EXPECT_EQ(evaluate("JSON.stringify(got)"), Value("[true]"));

  evaluate("StatusBar.hide(); true");
  ASSERT_TRUE(waitForScript("got.length >= 2"));
  EXPECT_TRUE(ui::Application::sharedApplication().isStatusBarHidden());
  evaluate("StatusBar.show(); true");
  ASSERT_TRUE(waitForScript("got.length >= 3"));
  EXPECT_EQ(evaluate("JSON.stringify(got)"), Value("[true,false,true]"));
  EXPECT_EQ(evaluate("StatusBar.isVisible"), Value(true));

  // A tap on the status bar reaches the page as {"type":"tap"} and the "statusTap" event.
  ui::Application::sharedApplication().tapStatusBar();
  ASSERT_TRUE(waitForScript("taps === 1 && got.length === 4"));
  EXPECT_EQ(evaluate("JSON.stringify(got[3])"), Value(R"({"type":"tap"})"));

  // The strip behind the status bar takes the page's colour once the page no longer overlays.
  evaluate("StatusBar.backgroundColorByHexString('#336699'); StatusBar.overlaysWebView(false); true");
  ASSERT_TRUE(dispatch::pumpUntil(
      [&] {
        auto strip = plugin->statusBarBackgroundView();
        return strip && strip->superview() && !strip->hidden() && plugin->statusBarBackgroundColor();
      },
      kTimeout));
  renderer->sync();
  Rgb colour;
  ASSERT_TRUE(dispatch::pumpUntil(
      [&] {
        auto read = stripColour(*renderer, dir);
        if (!read) return false;
        colour = *read;
        return std::abs(colour.r - 0x33) <= 3 && std::abs(colour.g - 0x66) <= 3 && std::abs(colour.b - 0x99) <= 3;
      },
      kTimeout))
      << "strip at (2, 10) is " << colour.r << "," << colour.g << "," << colour.b;
}

}  // namespace
}  // namespace lumora::engine_test
