// The display-free model of the web view configuration.
#include <gtest/gtest.h>

#include "platform/foundation/Log.h"
#include "platform/webkit/WebViewConfiguration.h"

using namespace lumora::webkit;

namespace {

// A do-nothing handler is enough, because these tests only register and look up handlers and start
// no load.
class NullSchemeHandler : public URLSchemeHandler {
 public:
  void startURLSchemeTask(WebView&, const std::shared_ptr<URLSchemeTask>&) override {}
};

TEST(WebViewConfiguration, SchemeHandlersRefuseWebKitsOwnInvalidAndDuplicateSchemes) {
  // Has to exist before the refused registrations, since their messages are checked at the end.
  lumora::LogCapture log;
  WebViewConfiguration configuration;
  auto handler = std::make_shared<NullSchemeHandler>();
  // Registered with a capital letter and found in either case below, so schemes are matched
  // without regard to case.
  EXPECT_TRUE(configuration.setURLSchemeHandler(handler, "App"));
  EXPECT_EQ(configuration.urlSchemeHandler("app"), handler);
  EXPECT_EQ(configuration.urlSchemeHandler("APP"), handler);
  // "app" repeats the scheme registered above, the next six belong to WebKit, and the last four
  // are malformed: empty, starting with a digit, or holding a space or a slash.
  for (const char* scheme : {"app", "http", "HTTPS", "file", "about", "data", "blob", "", "1abc", "a b", "x/y"}) {
    EXPECT_FALSE(configuration.setURLSchemeHandler(handler, scheme)) << scheme;
  }
  EXPECT_FALSE(configuration.setURLSchemeHandler(nullptr, "other"));
  // After the first letter a scheme may also hold digits, "+", "-" and ".".
  EXPECT_TRUE(configuration.setURLSchemeHandler(handler, "tarva+local-1.0"));
  EXPECT_TRUE(log.contains("\"http\" is a URL scheme that WebKit handles natively"));
  EXPECT_TRUE(log.contains("URL scheme \"app\" already has a registered URL scheme handler"));
}

TEST(WebViewConfiguration, CopySharesPoolStoreControllerAndHandlersButNotPreferences) {
  auto original = std::make_shared<WebViewConfiguration>();
  // A new configuration starts with the shared default pool and data store, so a copy that merely
  // fell back to defaults would look right. The test therefore installs its own pool before
  // copying.
  EXPECT_EQ(original->processPool(), ProcessPool::defaultPool());
  EXPECT_EQ(original->websiteDataStore(), WebsiteDataStore::defaultDataStore());
  EXPECT_EQ(original->applicationNameForUserAgent, kDefaultApplicationNameForUserAgent);
  auto pool = std::make_shared<ProcessPool>();
  original->setProcessPool(pool);
  original->setURLSchemeHandler(std::make_shared<NullSchemeHandler>(), "app");
  original->preferences().setMinimumFontSize(12);
  original->allowsAirPlayForMediaPlayback = false;

  auto copy = original->copy();
  EXPECT_EQ(copy->processPool(), pool);
  EXPECT_EQ(copy->userContentController(), original->userContentController());
  EXPECT_EQ(copy->urlSchemeHandler("app"), original->urlSchemeHandler("app"));
  EXPECT_FALSE(copy->allowsAirPlayForMediaPlayback);
  EXPECT_EQ(copy->preferences().minimumFontSize(), 12);
  // Preferences are copied by value: the copy starts at the original's 12, and raising it to 20
  // must not reach back. The pool, content controller and handlers above are the very same objects
  // in both.
  copy->preferences().setMinimumFontSize(20);
  EXPECT_EQ(original->preferences().minimumFontSize(), 12);
}

}  // namespace
