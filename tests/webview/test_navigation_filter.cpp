// The navigation filter: reading its entries from config.xml and deciding
// navigations (load, hand to the system, refuse with log lines).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/LMRViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/Application.h"
#include "support/TempDir.h"
#include "webview/LMRIntentAndNavigationFilter.h"

using lumora::LogCapture;
using lumora::URL;
using lumora::test::AppBundleBuilder;
using lumora::test::TempDir;

namespace {

// Navigation types as the policy hook receives them, as plain integers: a tapped link, a submitted
// form, and anything else, such as a navigation by script.
constexpr int kLink = 0;
constexpr int kFormSubmitted = 1;
constexpr int kOther = -1;

// Builds the request the filter judges. Leaving out the main document keeps that field unset,
// which the filter does not treat as a top-level navigation.
LMRNavigationRequest request(const std::string& url,
                             const std::optional<std::string>& mainDocument = std::nullopt) {
  LMRNavigationRequest r;
  r.url = URL::parse(url).value();
  if (mainDocument) r.mainDocumentURL = URL::parse(*mainDocument).value();
  return r;
}

// Stands in for the other applications: records what the app asks to open.
struct RecordingOpener : lumora::ui::URLOpener {
  // Holds the opened URLs in call order. Every URL is accepted and the completion runs before
  // openURL returns, so a test can read the list straight after asking the filter.
  std::vector<std::string> opened;
  bool canOpenURL(const URL&) override { return true; }
  void openURL(const URL& url, std::function<void(bool)> completion) override {
    opened.push_back(url.absoluteString());
    completion(true);
  }
};

// Gives each test a temporary app bundle, a controller and a recording opener. Tests call
// makeFilter for a filter and then compare its answers with the opened URLs and the log.
class NavigationFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    lumora::ui::Application::sharedApplication().setURLOpener(opener_);
  }
  // The application object is shared and outlives the fixture, so the opener is taken off again
  // before the next test.
  void TearDown() override {
    lumora::ui::Application::sharedApplication().setURLOpener(nullptr);
    session_.end();
  }
  std::vector<std::string>& openedURLs() { return opener_->opened; }

  // A filter registered with a view controller of an app whose config.xml is `xml`
  // (no config.xml at all when `xml` is empty), served under `appScheme` if any.
  std::shared_ptr<LMRIntentAndNavigationFilter> makeFilter(const std::string& xml,
                                                          std::optional<std::string> appScheme = std::nullopt) {
    // The order matters from here on: the main bundle and the app scheme must be in place before
    // the filter is registered, since its entries come from the bundle's config.xml and its
    // defaults from the scheme. Nothing passes them to the filter later.
    AppBundleBuilder builder(dir_);
    if (!xml.empty()) builder.config(xml);
    lumora::Bundle::setMainBundle(std::make_shared<lumora::Bundle>(builder.build()));
    controller_ = LMRViewController::create();
    controller_->setAppScheme(std::move(appScheme));
    auto filter = std::make_shared<LMRIntentAndNavigationFilter>();
    controller_->registerPluginWithClassName(filter, "LMRIntentAndNavigationFilter");
    return filter;
  }

  TempDir dir_;
  // Keeps the controller alive after makeFilter has returned only the filter. A further call in
  // the same test replaces it.
  std::shared_ptr<LMRViewController> controller_;
  lumora::AppSession session_;
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
};

// Covers the awkward cases: an entry nested inside a feature, one URL pattern in both lists, an
// <allow-intent> without href, and an <access> element, which adds to neither list.
const char* kConfig = R"(<?xml version="1.0" encoding="utf-8"?>
<widget id="org.example.app" version="1.0.0">
  <content src="index.html"/>
  <allow-navigation href="https://*.example.com/*"/>
  <feature name="IntentAndNavigationFilter">
    <param name="ios-package" value="LMRIntentAndNavigationFilter"/>
    <allow-navigation href="https://both.org/*"/>
  </feature>
  <allow-intent href="https://both.org/*"/>
  <allow-intent href="tel:*"/>
  <allow-intent/>
  <allow-intent href="https://maps.example.org/*"/>
  <access origin="https://ignored.org"/>
</widget>)";

}  // namespace

TEST_F(NavigationFilter, ReadsItsEntriesFromTheConfigurationFile) {
  LogCapture log;
  auto filter = makeFilter(kConfig);
  EXPECT_EQ(filter->allowNavigations(),
            (std::vector<std::string>{"file://", "https://*.example.com/*", "https://both.org/*"}));
  EXPECT_EQ(filter->allowIntents(),
            (std::vector<std::string>{"https://both.org/*", "tel:*", "https://maps.example.org/*"}));
  // The entry without href costs one log line and nothing else: the maps entry after it was still
  // read.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR <allow-intent> without href ignored"});
  ASSERT_TRUE(filter->allowNavigationsList());
  ASSERT_TRUE(filter->allowIntentsList());

  const std::pair<const char*, LMRIntentAndNavigationFilterValue> cases[] = {
      {"file:///var/app/www/index.html", LMRFilterValueNavigationAllowed},
      {"https://example.com/", LMRFilterValueNavigationAllowed},
      {"https://a.b.example.com/x", LMRFilterValueNavigationAllowed},
      {"https://both.org/x", LMRFilterValueNavigationAllowed},  // both lists: loads
      {"tel:+123", LMRFilterValueIntentAllowed},
      {"https://maps.example.org/?q=x", LMRFilterValueIntentAllowed},
      {"http://a.example.com/", LMRFilterValueNoneAllowed},
      {"https://evil.org/", LMRFilterValueNoneAllowed},
      {"https://ignored.org/", LMRFilterValueNoneAllowed},
      {"mailto:a@b.c", LMRFilterValueNoneAllowed},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(filter->filterUrl(URL::parse(url).value()), expected) << url;
  }
  // Filtering never logs.
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(NavigationFilter, DecidesNavigations) {
  auto filter = makeFilter(kConfig);
  struct Case {
    LMRNavigationRequest request;
    int type;
    bool loads;
    std::vector<std::string> opened;
    std::vector<std::string> lines;
  };
  const std::string none = "https://evil.org/x";
  // Each row gives the request, its type, whether it loads, what is handed to the system and the
  // exact log lines. An allowed intent that is not handed over leaves no log line, unlike a URL
  // without an entry.
  const Case cases[] = {
      {request("https://a.example.com/x"), kLink, true, {}, {}},
      {request("https://both.org/x"), kLink, true, {}, {}},
      {request("file:///var/app/www/b.html"), kOther, true, {}, {}},
      // Intents: handed to the system for a tapped link or a top-level script
      // navigation, never loaded.
      {request("tel:+123"), kLink, false, {"tel:+123"}, {}},
      {request("https://maps.example.org/a", "https://maps.example.org/a"), kOther, false,
       {"https://maps.example.org/a"}, {}},
      // From a frame whose main document differs, or with no main document: silently nothing.
      {request("tel:+123", "https://a.example.com/page"), kOther, false, {}, {}},
      {request("tel:+123"), kOther, false, {}, {}},
      {request("tel:+123", "tel:+123"), kFormSubmitted, false, {}, {}},
      // No entry: refused; a tapped link logs both lines, a script navigation the first.
      {request(none), kLink, false, {},
       {"ERROR Internal navigation rejected - <allow-navigation> not set for url='" + none + "'",
        "ERROR External navigation rejected - <allow-intent> not set for url='" + none + "'"}},
      {request(none, none), kOther, false, {},
       {"ERROR Internal navigation rejected - <allow-navigation> not set for url='" + none + "'"}},
  };
  for (const auto& c : cases) {
    openedURLs().clear();
    // A new capture for each row, made after the filter has read its configuration, so the line
    // about the missing href is not counted here.
    LogCapture log;
    const std::string what = c.request.url.absoluteString() + " type " + std::to_string(c.type);
    // Asked through the hook's interface, as an engine asks its plugins. Despite the method's
    // name, true means the navigation may load.
    LMRNavigationPolicyHook& hook = *filter;
    EXPECT_EQ(hook.shouldOverrideLoadWithRequest(c.request, c.type), c.loads) << what;
    EXPECT_EQ(openedURLs(), c.opened) << what;
    EXPECT_EQ(log.lines(), c.lines) << what;
  }
}

// Without entries only the app's own pages load: file URLs, and the URLs of the
// application scheme when the engine serves the app under one.
TEST_F(NavigationFilter, WithoutEntriesOnlyTheAppsOwnPagesLoad) {
  const char* config = "<widget><content src=\"index.html\"/></widget>";
  struct Case {
    std::optional<std::string> appScheme;
    std::vector<std::string> defaults;
    std::vector<std::string> loads;
  };
  const Case cases[] = {
      {std::nullopt, {"file://"}, {"file:///app/www/index.html"}},
      {"app", {"file://", "app://"}, {"file:///app/www/index.html", "app://localhost/index.html", "app://localhost/"}},
      {"myapp", {"file://", "myapp://"}, {"myapp://home/a/b.html?x=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appScheme.value_or("no scheme"));
    auto filter = makeFilter(config, c.appScheme);
    EXPECT_EQ(filter->allowNavigations(), c.defaults);
    EXPECT_TRUE(filter->allowIntents().empty());
    LogCapture log;
    for (const auto& url : c.loads) EXPECT_TRUE(filter->shouldOverrideLoadWithRequest(request(url), kOther)) << url;
    EXPECT_TRUE(log.lines().empty());
    // The second URL has the app's usual host and path but another scheme, which shows that the
    // scheme decides.
    for (const char* url : {"https://example.com/", "other://localhost/index.html"}) {
      EXPECT_FALSE(filter->shouldOverrideLoadWithRequest(request(url), kOther)) << url;
    }
    EXPECT_FALSE(filter->shouldOverrideLoadWithRequest(request("tel:1"), kLink));
    // The two URLs of the loop are not tapped links and log one line each. The tapped "tel:1" logs
    // both the internal and the external refusal, which makes four.
    EXPECT_EQ(log.lines().size(), 4u);
    EXPECT_TRUE(openedURLs().empty());
  }
}

// The text breaks off inside a tag. Entries read up to that point stay in force, for navigations
// and intents alike.
TEST_F(NavigationFilter, KeepsWhatWasReadBeforeAParseError) {
  auto filter = makeFilter(
      "<widget><allow-navigation href=\"https://ok.org/*\"/><allow-intent href=\"tel:*\"/><broken");
  EXPECT_EQ(filter->filterUrl(URL::parse("https://ok.org/a").value()), LMRFilterValueNavigationAllowed);
  EXPECT_EQ(filter->filterUrl(URL::parse("tel:1").value()), LMRFilterValueIntentAllowed);
}

TEST_F(NavigationFilter, WithoutAConfigurationFileNothingIsAllowed) {
  LogCapture log;
  auto filter = makeFilter("");
  EXPECT_TRUE(log.contains("Failed to initialize XML parser."));
  EXPECT_FALSE(filter->allowNavigationsList());
  EXPECT_EQ(filter->filterUrl(URL::parse("file:///a.html").value()), LMRFilterValueNoneAllowed);
  EXPECT_FALSE(filter->shouldOverrideLoadWithRequest(request("file:///a.html"), kOther));
}

// Uses the static form, which needs no controller or configuration. Take care with the arguments:
// the intent list comes before the navigation list and both have the same type, so swapping them
// would still compile.
TEST(NavigationFilterOperations, FilterUrlAsksTheNavigationListFirst) {
  LogCapture log;
  LMRAllowList navigations({"https://a.org/*"});
  LMRAllowList intents({"https://a.org/*", "tel:*"});
  const URL a = URL::parse("https://a.org/x").value(), tel = URL::parse("tel:1").value();
  EXPECT_EQ(LMRIntentAndNavigationFilter::filterUrl(a, &intents, &navigations), LMRFilterValueNavigationAllowed);
  EXPECT_EQ(LMRIntentAndNavigationFilter::filterUrl(tel, &intents, &navigations), LMRFilterValueIntentAllowed);
  // The same URL was a navigation two lines up. With a null navigation list that step is skipped
  // and the intent list decides; with both null nothing is allowed.
  EXPECT_EQ(LMRIntentAndNavigationFilter::filterUrl(a, &intents, nullptr), LMRFilterValueIntentAllowed);
  EXPECT_EQ(LMRIntentAndNavigationFilter::filterUrl(a, nullptr, nullptr), LMRFilterValueNoneAllowed);
  EXPECT_TRUE(log.lines().empty());
}
