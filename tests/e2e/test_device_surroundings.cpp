// What a page sees of the simulated phone, in `lumora run` with each screen
// profile: user agent, platform (also inside a frame), window and
// screen size, scale, touch, pointer and hover, orientation, at "deviceready" and
// after `lumora sim rotate landscape-left`; and the screenshot in the phone's pixels.
// `--device desktop` shows the plain desktop web view.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "support/RunningApp.h"

namespace lumora::test {
namespace {

// Logs "surroundings <label> <JSON>" at "deviceready", and again once the page has
// seen the rotation (an orientationchange and a landscape window).
constexpr const char* kPage = R"(<iframe src="frame.html" style="width:10px;height:10px;border:0"></iframe>
<script>
  window.addEventListener('message', function (e) { window.framePlatform = e.data; });
  var seen = [];
  window.addEventListener('resize', function () { if (seen.indexOf('resize') < 0) seen.push('resize'); });
  window.addEventListener('orientationchange', function () { seen.push('orientationchange'); });
  // (The desktop web view has no screen.orientation.)
  if (screen.orientation) screen.orientation.addEventListener('change', function () { seen.push('change'); });
  function read() {
    var matches = function (query) { return matchMedia(query).matches; };
    return {
      userAgent: navigator.userAgent, platform: navigator.platform,
      inner: [innerWidth, innerHeight], screen: [screen.width, screen.height], scale: devicePixelRatio,
      touchPoints: navigator.maxTouchPoints, ontouchstart: 'ontouchstart' in window,
      coarse: matches('(pointer: coarse)'), noHover: matches('(hover: none)'),
      angle: window.orientation === undefined ? null : window.orientation,
      type: screen.orientation ? screen.orientation.type : null, seen: seen.slice() };
  }
  function report(label, values) {
    // The frame's own script may run after "deviceready": its answer is waited for.
    var wait = setInterval(function () {
      if (!window.framePlatform && Date.now() - started < 3000) return;
      clearInterval(wait);
      values.framePlatform = window.framePlatform || null;
      console.log('surroundings ' + label + ' ' + JSON.stringify(values));
    }, 10);
  }
  var started = Date.now();
  document.addEventListener('deviceready', function () {
    report('ready', read());
    var poll = setInterval(function () {
      if (seen.indexOf('orientationchange') < 0 || innerWidth <= innerHeight) return;
      clearInterval(poll);
      report('rotated', read());
    }, 20);
  });
</script>)";

// A frame of the page's own, which tells the page what it sees.
constexpr const char* kFrame = "<script>parent.postMessage(navigator.platform, '*');</script>";

class DeviceSurroundings : public LumoraAppTest {
 protected:
  // The JSON that the line "surroundings <label> ..." carries.
  Value surroundings(RunningApp& running, const std::string& label) {
    const std::string prefix = "[log] surroundings " + label + " ";
    int index = running.waitForPrefix(prefix);
    if (index < 0) {
      ADD_FAILURE() << "no " << label << " line\n" << running.transcript();
      return Value::object();
    }
    return Value::parse(running.line(index).substr(prefix.size()));
  }
};

// The texture's size in pixels, {0, 0} when it cannot be read.
std::pair<int, int> pictureSize(const std::string& png) {
  GdkTexture* texture = gdk_texture_new_from_filename(png.c_str(), nullptr);
  if (!texture) return {0, 0};
  std::pair<int, int> size{gdk_texture_get_width(texture), gdk_texture_get_height(texture)};
  g_object_unref(texture);
  return size;
}

TEST_F(DeviceSurroundings, EveryProfileAtDeviceReadyAndAfterARotation) {
  struct Case {
    const char* profile;
    int width, height;  // points, portrait
    int scale;
  };
  const Case cases[] = {
      {"phone", 375, 667, 2},
      {"wide", 414, 736, 3},
      {"notched", 375, 812, 3},
  };
  createApp("Surroundings", "org.lumora.e2e.surroundings", kPage);
  ASSERT_FALSE(HasFatalFailure());
  dir.write("Surroundings/www/frame.html", kFrame);
  const std::string userAgent =
      "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    const std::string shot = dir.file(std::string("shot-") + c.profile + ".png");
    auto running = start({"--device", c.profile, "--screenshot", shot});

    Value ready = surroundings(*running, "ready");
    EXPECT_EQ(ready["userAgent"], userAgent);
    EXPECT_EQ(ready["platform"], "iPhone");
    EXPECT_EQ(ready["framePlatform"], "iPhone");
    EXPECT_EQ(ready["inner"], Value::array({c.width, c.height}));
    EXPECT_EQ(ready["screen"], Value::array({c.width, c.height}));
    EXPECT_EQ(ready["scale"], c.scale);
    EXPECT_EQ(ready["touchPoints"], 5);
    EXPECT_EQ(ready["ontouchstart"], true);
    EXPECT_EQ(ready["coarse"], true);
    EXPECT_EQ(ready["noHover"], true);
    EXPECT_EQ(ready["angle"], 0);
    EXPECT_EQ(ready["type"], "portrait-primary");

    CommandOutcome turned = sim("rotate landscape-left");
    EXPECT_EQ(turned.status, 0) << turned.out;
    Value rotated = surroundings(*running, "rotated");
    // The window turns; the screen keeps its portrait size, as the phone reports it.
    EXPECT_EQ(rotated["inner"], Value::array({c.height, c.width}));
    EXPECT_EQ(rotated["screen"], Value::array({c.width, c.height}));
    EXPECT_EQ(rotated["angle"], 90);
    EXPECT_EQ(rotated["type"], "landscape-primary");
    EXPECT_EQ(rotated["platform"], "iPhone");
    EXPECT_EQ(rotated["coarse"], true);
    EXPECT_NE(rotated["seen"].dump().find("orientationchange"), std::string::npos) << rotated.dump();
    EXPECT_NE(rotated["seen"].dump().find("change"), std::string::npos) << rotated.dump();

    EXPECT_EQ(sim("app terminate").status, 0);
    EXPECT_EQ(running->waitForExit(), 0) << running->transcript();
    EXPECT_EQ(pictureSize(shot), std::make_pair(c.height * c.scale, c.width * c.scale));
  }
}

TEST_F(DeviceSurroundings, DesktopShowsThePlainWebView) {
  createApp("Desktop", "org.lumora.e2e.desktop", kPage);
  ASSERT_FALSE(HasFatalFailure());
  dir.write("Desktop/www/frame.html", kFrame);
  const std::string shot = dir.file("desktop.png");
  auto running = start({"--device", "desktop", "--screenshot", shot});
  Value ready = surroundings(*running, "ready");
  EXPECT_EQ(ready["userAgent"].get<std::string>().find("iPhone"), std::string::npos) << ready.dump();
  EXPECT_NE(ready["platform"], "iPhone");
  EXPECT_EQ(ready["inner"], Value::array({375, 667}));
  EXPECT_EQ(ready["touchPoints"], 0);
  EXPECT_EQ(ready["ontouchstart"], false);
  EXPECT_EQ(sim("app terminate").status, 0);
  EXPECT_EQ(running->waitForExit(), 0) << running->transcript();
  EXPECT_EQ(pictureSize(shot), std::make_pair(375, 667));
}

}  // namespace
}  // namespace lumora::test
