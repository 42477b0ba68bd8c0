// The navigation filter deciding the real web view's navigations under the app's
// own scheme: the app's own pages load, URLs that only an "allow-intent" entry
// matches go to the device and do not load (frames of the page open nothing), and
// URLs on no list are refused with their log lines.
#include "test_engine_fixture.h"

#include "platform/foundation/Log.h"
#include "platform/uikit/Device.h"
#include "platform/services/DeviceURLOpener.h"
#include "webview/LMRIntentAndNavigationFilter.h"

namespace lumora::engine_test {
namespace {

constexpr const char* kFilterConfig = R"(<?xml version="1.0" encoding="utf-8"?>
<widget id="org.lumora.test" version="1.0.0">
  <content src="index.html"/>
  <allow-navigation href="https://pages.example.invalid/*"/>
  <allow-intent href="tel:*"/>
  <allow-intent href="https://maps.example.invalid/*"/>
  <allow-intent href="https://video.example.invalid/*"/>
</widget>)";

class NavigationFilterE2ETest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ui::Application::sharedApplication().setURLOpener(std::make_shared<DeviceURLOpener>(device));
  }

  std::vector<std::string> openedURLs() const {
    std::vector<std::string> urls;
    for (const auto& opened : device.openedURLs()) urls.push_back(opened.url);
    return urls;
  }

  Device device;
};

TEST_F(NavigationFilterE2ETest, LoadsAllowedPagesHandsIntentsToTheDeviceAndRefusesTheRest) {
  bundle.config(kFilterConfig)
      .file("www/index.html", page("start",
                                   "<a id='allowed' href='other.html'>other</a>"
                                   "<a id='call' href='tel:+15550100'>call</a>"
                                   "<a id='map' href='https://maps.example.invalid/place?q=1'>map</a>"
                                   "<a id='none' href='https://refused.invalid/page'>refused</a>"))
      .file("www/other.html", page("other"));
  start(Value{{"scheme", "app"}});
  auto filter = std::make_shared<LMRIntentAndNavigationFilter>();
  viewController->registerPluginWithClassName(filter, "LMRIntentAndNavigationFilter");
  ASSERT_EQ(filter->allowNavigations(),
            (std::vector<std::string>{"file://", "app://", "https://pages.example.invalid/*"}));

  // The app's own scheme is allowed without an entry: the start page loads.
  ASSERT_TRUE(loadAndWaitForTitle(fileURL("index.html"), "start"));
  ASSERT_EQ(engine->URL()->absoluteString(), "app://localhost/index.html");

  // Tapped links that only an intent entry matches go to the device, in order.
  evaluate("document.getElementById('call').click()");
  evaluate("document.getElementById('map').click()");
  ASSERT_TRUE(dispatch::pumpUntil([&] { return device.openedURLs().size() == 2; }, kTimeout));
  EXPECT_EQ(openedURLs(), (std::vector<std::string>{"tel:+15550100", "https://maps.example.invalid/place?q=1"}));

  // A tapped link on no list: both refusal lines, nothing opened.
  {
    LogCapture log;
    evaluate("document.getElementById('none').click()");
    ASSERT_TRUE(dispatch::pumpUntil(
        [&] { return log.containsSubstring("External navigation rejected"); }, kTimeout));
    EXPECT_TRUE(log.contains(
        "ERROR Internal navigation rejected - <allow-navigation> not set for url='https://refused.invalid/page'"));
    EXPECT_TRUE(log.contains(
        "ERROR External navigation rejected - <allow-intent> not set for url='https://refused.invalid/page'"));
  }
  // A navigation by script to a URL on no list: only the internal line.
  {
    LogCapture log;
    evaluate("location.href = 'https://refused.invalid/script'");
    ASSERT_TRUE(dispatch::pumpUntil(
        [&] { return log.containsSubstring("Internal navigation rejected"); }, kTimeout));
    EXPECT_FALSE(log.containsSubstring("External navigation rejected"));
  }
  // A top-level navigation by script to an intent URL goes to the device too.
  evaluate("location.href = 'tel:911'");
  ASSERT_TRUE(dispatch::pumpUntil([&] { return device.openedURLs().size() == 3; }, kTimeout));
  EXPECT_EQ(openedURLs().back(), "tel:911");

  // None of the above left the start page.
  EXPECT_EQ(engine->URL()->absoluteString(), "app://localhost/index.html");
  EXPECT_EQ(engine->webView()->title(), std::optional<std::string>("start"));

  // A link within the allowed origin loads.
  evaluate("document.getElementById('allowed').click()");
  ASSERT_TRUE(waitForTitle("other"));
  EXPECT_EQ(engine->URL()->absoluteString(), "app://localhost/other.html");
  EXPECT_EQ(device.openedURLs().size(), 3u);
}

// A frame of the page whose URL only an intent entry allows (an embedded map or
// video) is neither loaded nor handed to the device; a frame of the app's own
// pages loads; a top-level navigation by script to an intent URL still goes to
// the device.
TEST_F(NavigationFilterE2ETest, FramesOfThePageOpenNothing) {
  bundle.config(kFilterConfig)
      .file("www/index.html", page("start",
                                   "<iframe id='map' src='https://maps.example.invalid/embed?q=1'></iframe>"
                                   "<iframe id='own' src='frame.html'></iframe>"))
      .file("www/frame.html", "<!doctype html><title>frame</title><iframe src='tel:+15550100'></iframe>");
  start(Value{{"scheme", "app"}});
  auto filter = std::make_shared<LMRIntentAndNavigationFilter>();
  viewController->registerPluginWithClassName(filter, "LMRIntentAndNavigationFilter");
  ASSERT_TRUE(loadAndWaitForTitle(fileURL("index.html"), "start"));
  ASSERT_TRUE(waitForScript("document.getElementById('own').contentDocument.title === 'frame'"));

  // Frames made and sent elsewhere by script.
  evaluate("var f = document.createElement('iframe'); f.src = 'https://video.example.invalid/embed/1';"
           "document.body.appendChild(f);"
           "document.getElementById('own').src = 'https://maps.example.invalid/embed?q=2'; 0");
  // Decisions are made in the order the page asks for them: once this top-level
  // navigation reached the device, every frame above has been decided.
  evaluate("location.href = 'tel:911'");
  ASSERT_TRUE(dispatch::pumpUntil([&] { return !device.openedURLs().empty(); }, kTimeout));
  EXPECT_EQ(openedURLs(), std::vector<std::string>{"tel:911"});
  EXPECT_EQ(engine->URL()->absoluteString(), "app://localhost/index.html");
  EXPECT_EQ(evaluate("document.getElementById('map').contentDocument ? "
                     "document.getElementById('map').contentDocument.URL : 'none'"),
            Value("about:blank"));
}

}  // namespace
}  // namespace lumora::engine_test
