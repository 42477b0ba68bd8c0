// URLs opened from outside reach the page's handleOpenURL in the real web view:
// one opened before the first page load, one opened while the page is shown, and
// one the engine declines to load itself, each unchanged.
#include "test_engine_fixture.h"

#include "platform/foundation/NotificationCenter.h"
#include "webview/LMRHandleOpenURL.h"

namespace lumora::engine_test {
namespace {

constexpr const char* kOpenURLPage =
    "<script>window.opened = []; function handleOpenURL(url) { opened.push(url); }</script>";

class OpenURLEndToEnd : public EngineTest {
 protected:
  // What the application delegate does for a URL opened from outside.
  static void openFromOutside(const std::string& text) {
    auto url = lumora::URL::parse(text);
    ASSERT_TRUE(url) << text;
    NotificationCenter::defaultCenter().post(LMRPluginHandleOpenURLNotification, *url);
  }

  Value opened() { return evaluate("opened"); }
};

TEST_F(OpenURLEndToEnd, UrlsOpenedBeforeAndAfterTheFirstLoadReachHandleOpenURL) {
  bundle.file("www/index.html", page("open", kOpenURLPage));
  start();
  viewController->mapPluginName("handleopenurl", "LMRHandleOpenURL");
  ASSERT_TRUE(viewController->getCommandInstance("HandleOpenUrl"));

  const std::string early = "myapp://early?q=\"quoted\"&path=C:\\dir\\&text=a\nb";
  openFromOutside("myapp://replaced");  // only the latest URL waits
  openFromOutside(early);
  ASSERT_TRUE(loadAndWaitForDeviceReady(fileURL("index.html")));
  ASSERT_TRUE(waitForScript("opened.length >= 1"));
  EXPECT_EQ(opened(), Value::array({early}));

  const std::string late = "myapp://late?x='</script>'\u2028";
  openFromOutside(late);
  ASSERT_TRUE(waitForScript("opened.length >= 2"));

  // A link the engine declines (no plugin decides, not a web page) goes the same way.
  evaluate("location.href = 'myapp://declined?n=1'; true");
  ASSERT_TRUE(waitForScript("opened.length >= 3"));
  EXPECT_EQ(opened(), Value::array({early, late, "myapp://declined?n=1"}));
}

}  // namespace
}  // namespace lumora::engine_test
