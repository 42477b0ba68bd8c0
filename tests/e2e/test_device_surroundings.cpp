// What a page sees of the simulated phone, in `lumora run` with each screen
// profile and both engines: user agent, platform (also inside a frame), window and
// screen size, scale, touch, pointer and hover (in matchMedia and in style sheets),
// orientation and the safe-area insets in style sheets and inline styles, at
// "deviceready", after `lumora sim rotate landscape-left` and once the status bar no
// longer lies over the web view; and the screenshot in the phone's pixels.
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
constexpr const char* kFramePage = R"HTML(<iframe src="frame.html" style="width:10px;height:10px;border:0"></iframe>
<style id="fixture">
  #safe { padding-top: env(safe-area-inset-top); padding-bottom: env(safe-area-inset-bottom, 7px);
          --left: env(safe-area-inset-left); padding-left: var(--left); padding-right: max(env(safe-area-inset-right), 0px); }
  @media (pointer: coarse) { #safe { --coarse: 1; } }
  @media not all and (hover: hover) { #safe { --no-hover: 1; } }
  @media (any-pointer: fine), print { #safe { --fine: 1; } }
</style>
<link rel="stylesheet" href="touch.css" media="(hover: none)">
<div id="safe"></div>
<div id="linked"></div>
<div id="inline" style="margin-top: env(safe-area-inset-top, 3px)"></div>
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
      type: screen.orientation ? screen.orientation.type : null, seen: seen.slice(),
      safe: safeArea(), cssMedia: cssMedia(), linked: linked(),
      mediaText: document.getElementById('fixture').sheet.cssRules[1].media.mediaText };
  }
  // The insets as style sheets give them: top, left, bottom, right, and the inline style's top.
  function safeArea() {
    var s = getComputedStyle(document.getElementById('safe'));
    var top = getComputedStyle(document.getElementById('inline')).marginTop;
    return [s.paddingTop, s.paddingLeft, s.paddingBottom, s.paddingRight, top].map(parseFloat);
  }
  // What the linked sheet gives #linked: the top inset, whether its (pointer: coarse)
  // rule holds, and its background's URL, written relative to the sheet.
  function linked() {
    var s = getComputedStyle(document.getElementById('linked'));
    return [parseFloat(s.paddingTop), s.getPropertyValue('--linked-coarse').trim(), s.backgroundImage];
  }
  // Which of the style sheets' pointer and hover media hold.
  function cssMedia() {
    var s = getComputedStyle(document.getElementById('safe'));
    return ['coarse', 'no-hover', 'fine', 'linked'].filter(function (name) {
      return s.getPropertyValue('--' + name).trim() !== '';
    }).join(' ');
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
    // Native code gives style sheets inside the page's folder only, and nothing else.
    var sheets = window.webkit && webkit.messageHandlers.lumoraSheetText;
    if (sheets) {
      Promise.all([location.href, location.href.replace(/www\/index\.html$/, 'outside.css'), 'file:///etc/passwd']
        .map(function (url) { return sheets.postMessage(url); }))
        .then(function (texts) { console.log('sheettext ' + JSON.stringify(texts)); });
    }
    var poll = setInterval(function () {
      if (seen.indexOf('orientationchange') < 0 || innerWidth <= innerHeight) return;
      clearInterval(poll);
      var rotated = read();
      report('rotated', rotated);
      // The web view moves below the status bar: its top inset goes.
      StatusBar.overlaysWebView(false);
      var below = setInterval(function () {
        if (innerHeight >= rotated.inner[1]) return;
        clearInterval(below);
        setTimeout(function () {
          report('below', read());
          // Without its link, the linked sheet gives nothing (nor does a copy of it).
          document.querySelector('link[href="touch.css"]').remove();
          setTimeout(function () { report('unlinked', read()); }, 100);
        }, 300);
      }, 20);
    }, 20);
  });
</script>)HTML";

// A frame of the page's own, which tells the page what it sees.
constexpr const char* kFrame = "<script>parent.postMessage(navigator.platform, '*');</script>";
// A style sheet whose <link> asks for (hover: none), with the insets and a pointer
// query of its own (a page loaded from files cannot read it through the CSSOM).
constexpr const char* kTouchSheet =
    "#safe { --linked: 1; }\n"
    "#linked { padding-top: env(safe-area-inset-top); background-image: url(img/dot.png); }\n"
    "@media (pointer: coarse) { #linked { --linked-coarse: 1; } }\n";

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

// The insets in the order the page reports them: top, left, bottom, right, and the
// inline style's top.
Value insets(double top, double left, double bottom, double right) {
  return Value::array({top, left, bottom, right, top});
}

TEST_F(DeviceSurroundings, EveryProfileAtDeviceReadyAfterARotationAndBelowTheStatusBar) {
  struct Case {
    const char* profile;
    int width, height;  // points, portrait
    int scale;
    const char* engine;  // "LumoraWebViewEngine"
    bool cover;          // the page asks for viewport-fit=cover
    Value portrait, landscape;  // the insets the page sees, the status bar over the web view
  };
  const Value none = insets(0, 0, 0, 0);
  // The status bar stays in landscape in the simulator and covers the web view's
  // top until the page moves the web view below it.
  const Case cases[] = {
      {"phone", 375, 667, 2, "LMRWebViewEngine", true, insets(20, 0, 0, 0), insets(20, 0, 0, 0)},
      {"wide", 414, 736, 3, "LMRWebViewEngine", true, insets(20, 0, 0, 0), insets(20, 0, 0, 0)},
      {"notched", 375, 812, 3, "LMRWebViewEngine", true, insets(44, 0, 34, 0), insets(44, 44, 21, 44)},
      {"notched", 375, 812, 3, "LMRWKWebViewEngine", true, insets(44, 0, 34, 0), insets(44, 44, 21, 44)},
      {"notched", 375, 812, 3, "LMRWebViewEngine", false, none, none},
  };
  createApp("Surroundings", "org.lumora.e2e.surroundings", kFramePage);
  ASSERT_FALSE(HasFatalFailure());
  dir.write("Surroundings/www/frame.html", kFrame);
  dir.write("Surroundings/www/touch.css", kTouchSheet);
  dir.write("Surroundings/outside.css", kTouchSheet);
  const std::string page = dir.read("Surroundings/www/index.html");
  const std::string config = dir.read("Surroundings/config.xml");
  const std::string cover = ", viewport-fit=cover";
  ASSERT_NE(page.find(cover), std::string::npos);
  const std::string content = "<content src=\"index.html\" />";
  ASSERT_NE(config.find(content), std::string::npos);
  const std::string userAgent =
      "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " " + c.engine + (c.cover ? " cover" : ""));
    std::string thisPage = page;
    if (!c.cover) thisPage.erase(thisPage.find(cover), cover.size());
    dir.write("Surroundings/www/index.html", thisPage);
    std::string thisConfig = config;
    thisConfig.insert(thisConfig.find(content) + content.size(),
                      std::string("\n    <preference name=\"LumoraWebViewEngine\" value=\"") + c.engine + "\" />");
    dir.write("Surroundings/config.xml", thisConfig);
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
    EXPECT_EQ(ready["cssMedia"], "coarse no-hover linked");
    EXPECT_EQ(ready["safe"], c.portrait);
    EXPECT_EQ(ready["linked"][0], c.portrait[0]);
    EXPECT_EQ(ready["linked"][1], "1");
    EXPECT_TRUE(ready["linked"][2].get<std::string>().ends_with("/img/dot.png\")")) << ready["linked"];
    EXPECT_EQ(ready["angle"], 0);
    int sheetText = running->waitForPrefix("[log] sheettext ");
    if (sheetText >= 0) EXPECT_EQ(running->line(sheetText), "[log] sheettext [null,null,null]");
    else ADD_FAILURE() << "no sheettext line";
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
    EXPECT_EQ(rotated["cssMedia"], "coarse no-hover linked");
    EXPECT_EQ(rotated["safe"], c.landscape);
    EXPECT_EQ(rotated["linked"][0], c.landscape[0]);
    EXPECT_NE(rotated["seen"].dump().find("orientationchange"), std::string::npos) << rotated.dump();
    EXPECT_NE(rotated["seen"].dump().find("change"), std::string::npos) << rotated.dump();

    Value below = surroundings(*running, "below");
    Value expected = c.landscape;
    expected[0] = expected[4] = 0;
    EXPECT_EQ(below["safe"], expected);
    EXPECT_EQ(below["linked"][0], 0);
    Value unlinked = surroundings(*running, "unlinked");
    EXPECT_EQ(unlinked["linked"], Value::array({0, "", "none"}));
    EXPECT_EQ(unlinked["cssMedia"], "coarse no-hover");

    EXPECT_EQ(sim("app terminate").status, 0);
    EXPECT_EQ(running->waitForExit(), 0) << running->transcript();
    EXPECT_EQ(pictureSize(shot), std::make_pair(c.height * c.scale, c.width * c.scale));
  }
}

TEST_F(DeviceSurroundings, DesktopShowsThePlainWebView) {
  createApp("Desktop", "org.lumora.e2e.desktop", kFramePage);
  ASSERT_FALSE(HasFatalFailure());
  dir.write("Desktop/www/frame.html", kFrame);
  dir.write("Desktop/www/touch.css", kTouchSheet);
  const std::string shot = dir.file("desktop.png");
  auto running = start({"--device", "desktop", "--screenshot", shot});
  Value ready = surroundings(*running, "ready");
  EXPECT_EQ(ready["userAgent"].get<std::string>().find("iPhone"), std::string::npos) << ready.dump();
  EXPECT_NE(ready["platform"], "iPhone");
  EXPECT_EQ(ready["inner"], Value::array({375, 667}));
  EXPECT_EQ(ready["touchPoints"], 0);
  EXPECT_EQ(ready["ontouchstart"], false);
  // Nothing rewritten: WebKitGTK's own insets (none) and the desktop's pointer.
  EXPECT_EQ(ready["safe"], insets(0, 0, 0, 0));
  EXPECT_EQ(ready["mediaText"], "(pointer: coarse)");
  EXPECT_EQ(ready["cssMedia"].get<std::string>().find("coarse"), std::string::npos) << ready.dump();
  EXPECT_EQ(sim("app terminate").status, 0);
  EXPECT_EQ(running->waitForExit(), 0) << running->transcript();
  EXPECT_EQ(pictureSize(shot), std::make_pair(375, 667));
}

}  // namespace
}  // namespace lumora::test
