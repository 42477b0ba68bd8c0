// The engine's configuration and settings without a display: the web view stays a
// model until it is shown.
#include <gtest/gtest.h>

#include "bridge/LMRInvokedUrlCommand.h"
#include "bridge/LMRSettings.h"
#include "bridge/LMRViewController.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/Device.h"
#include "platform/webkit/UserContentController.h"
#include "webview/LMRWebViewEngine.h"
#include "webview/LMRWebViewProcessPoolFactory.h"

namespace {

using lumora::Value;
namespace webkit = lumora::webkit;

// Wires a view controller and an engine together for one test. The settings are stored first, then
// the engine is set on the controller and registered as a plugin, so whichever of those two calls
// makes the engine read a setting, the value is already there. An empty object stores nothing and
// leaves the engine on its defaults.
struct ConfiguredEngine {
  std::shared_ptr<LMRViewController> viewController = LMRViewController::create();
  std::shared_ptr<LMRWebViewEngine> engine = LMRWebViewEngine::initWithFrame(lumora::ui::Rect(0, 0, 10, 10));
  explicit ConfiguredEngine(Value settings) {
    for (auto& item : settings.items()) viewController->setSetting(item.key(), item.value());
    viewController->setWebViewEngine(engine);
    viewController->registerPluginWithClassName(engine, "LMRWebViewEngine");
  }
};

// Three engines in turn: one with no scheme, one asking for a scheme WebKit handles itself, and
// one with a scheme and host of its own.
TEST(EngineConfiguration, FilesWithoutASchemeAndTheAppSchemeInsteadOfWebKitsOwn) {
  ConfiguredEngine files{Value::object()};
  EXPECT_TRUE(files.engine->lmrIsFileScheme());
  EXPECT_FALSE(files.engine->schemeHandler());
  EXPECT_FALSE(files.engine->LMR_ASSETS_URL());
  // The bridge's script (in its own world, for every frame) and the console forwarder's: no assets URL.
  const auto& fileScripts = files.engine->webView()->configuration()->userContentController()->userScripts();
  // ASSERT rather than EXPECT, because the lines below index both entries and must not run on a
  // shorter list.
  ASSERT_EQ(fileScripts.size(), 2u);
  EXPECT_EQ(fileScripts[0].worldName, "lumora-bridge");
  EXPECT_FALSE(fileScripts[0].forMainFrameOnly);
  EXPECT_TRUE(fileScripts[1].worldName.empty());

  ConfiguredEngine https{Value{{"scheme", "https"}}};
  EXPECT_FALSE(https.engine->lmrIsFileScheme());
  EXPECT_EQ(https.engine->LMR_ASSETS_URL(), std::optional<std::string>("app://localhost"));
  const auto& config = *https.engine->webView()->configuration();
  // The configuration must hold the very handler the engine exposes, not merely some handler for
  // "app".
  EXPECT_EQ(config.urlSchemeHandler("app"), https.engine->schemeHandler());
  EXPECT_EQ(config.processPool(), LMRWebViewProcessPoolFactory::sharedFactory().sharedProcessPool());
  // The script that tells the page its assets URL is the last one added. The file-scheme engine
  // above has no such script.
  EXPECT_EQ(config.userContentController()->userScripts().back().source, "window.LMR_ASSETS_URL = 'app://localhost';");
  EXPECT_TRUE(config.userContentController()->scriptMessageHandler("lumora"));

  // Requests come with the scheme lower-cased, so the app scheme is kept that way.
  ConfiguredEngine mixedCase{Value{{"scheme", "MyApp"}, {"hostname", "Home"}}};
  EXPECT_EQ(mixedCase.engine->LMR_ASSETS_URL(), std::optional<std::string>("myapp://Home"));
  EXPECT_EQ(mixedCase.viewController->appScheme(), std::optional<std::string>("myapp"));
  EXPECT_TRUE(mixedCase.engine->webView()->configuration()->urlSchemeHandler("myapp"));
}

TEST(EngineConfiguration, PreferencesShapeTheConfigurationAndTheWebView) {
  // Created before the first engine so that it hears everything logged during setup. It also spans
  // the second engine, so the check that nothing was logged about the media types has to come
  // before that engine is built.
  lumora::LogCapture log;
  // Each value is text, booleans and numbers included, so this also covers the engine's
  // conversions: "12" must arrive as the number 12 and "true" as a boolean.
  ConfiguredEngine e{Value{{"AllowInlineMediaPlayback", "true"},
                 {"MediaTypesRequiringUserActionForPlayback", "video"},
                 {"AllowsAirPlayForMediaPlayback", "false"},
                 {"AppendUserAgent", "Extra/1"},
                 {"PreferredContentMode", "desktop"},
                 {"MinimumFontSize", "12"},
                 {"DisallowOverscroll", "true"},
                 {"WKWebViewDecelerationSpeed", "fast"},
                 {"AllowBackForwardNavigationGestures", "true"},
                 {"AllowNewWindows", "true"},
                 {"OverrideUserAgent", "Agent/2"}}};
  const auto& view = *e.engine->webView();
  const auto& config = *view.configuration();
  EXPECT_TRUE(config.allowsInlineMediaPlayback);
  EXPECT_EQ(config.mediaTypesRequiringUserActionForPlayback, webkit::AudiovisualMediaTypeVideo);
  EXPECT_FALSE(config.allowsAirPlayForMediaPlayback);
  // An override wins over an appended text.
  EXPECT_EQ(config.applicationNameForUserAgent, webkit::kDefaultApplicationNameForUserAgent);
  EXPECT_EQ(view.customUserAgent(), "Agent/2");
  EXPECT_EQ(config.defaultWebpagePreferences().preferredContentMode, webkit::ContentMode::Desktop);
  EXPECT_EQ(config.preferences().minimumFontSize(), 12);
  // The preference is the inverse of the property: "DisallowOverscroll" set to "true" turns
  // bouncing off.
  EXPECT_FALSE(e.engine->webView()->scrollView().bounces);
  EXPECT_EQ(e.engine->webView()->scrollView().decelerationRate, webkit::ScrollViewDecelerationRate::Fast);
  EXPECT_TRUE(view.allowsBackForwardNavigationGestures());
  EXPECT_TRUE(e.engine->uiDelegate()->allowNewWindows());
  EXPECT_FALSE(log.containsSubstring("MediaTypesRequiringUserActionForPlayback"));

  // Without an override the appended text does show, after the default name and one space. "some"
  // names no known media type, so the setting ends up as all types and a log line says so.
  ConfiguredEngine appended{Value{{"AppendUserAgent", "Extra/1"}, {"MediaTypesRequiringUserActionForPlayback", "some"}}};
  EXPECT_EQ(appended.engine->webView()->configuration()->applicationNameForUserAgent,
            std::string(webkit::kDefaultApplicationNameForUserAgent) + " Extra/1");
  EXPECT_EQ(appended.engine->webView()->configuration()->mediaTypesRequiringUserActionForPlayback,
            webkit::AudiovisualMediaTypeAll);
  EXPECT_TRUE(log.contains(
      "Invalid \"MediaTypesRequiringUserActionForPlayback\" was detected. Fallback to default value of \"all\" types."));
}

// The page's user agent: the simulated phone's with its system version, the
// application name after it, "AppendUserAgent" after that, "OverrideUserAgent"
// instead of all; the desktop web view's own with --device desktop.
TEST(EngineConfiguration, UserAgentIsThePhonesWithAppendAndOverrideOnTop) {
  struct Case {
    const char* version;
    bool desktop;
    Value settings;
    std::string expected;  // for the desktop, the text it ends with
  };
  const std::string phone = "Mozilla/5.0 (iPhone; CPU iPhone OS ";
  const std::string engine = " like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148";
  // The dots of the system version become underscores, so "16.4.1" is expected as "16_4_1". The
  // fourth row sets both preferences and expects "Agent/2" alone, without "Extra/1".
  const Case cases[] = {
      {"17.0", false, Value::object(), phone + "17_0" + engine},
      {"17.5", false, Value{{"AppendUserAgent", "Extra/1"}}, phone + "17_5" + engine + " Extra/1"},
      {"16.4.1", false, Value::object(), phone + "16_4_1" + engine},
      {"17.5", false, Value{{"AppendUserAgent", "Extra/1"}, {"OverrideUserAgent", "Agent/2"}}, "Agent/2"},
      {"17.5", true, Value{{"OverrideUserAgent", "Agent/2"}}, "Agent/2"},
  };
  // The device is shared by the whole process. Version and desktop flag are set before each engine
  // is built, so that the web view starts out with them.
  auto& device = lumora::Device::current();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + (c.desktop ? " desktop " : " phone ") + c.settings.dump());
    device.setSystemVersion(c.version);
    device.setDesktopWebView(c.desktop);
    ConfiguredEngine e{c.settings};
    std::string agent = e.engine->webView()->userAgent();
    if (c.desktop && c.expected != "Agent/2") {
      EXPECT_EQ(agent.find("iPhone"), std::string::npos) << agent;
      EXPECT_TRUE(agent.size() > c.expected.size() &&
                  agent.compare(agent.size() - c.expected.size(), c.expected.size(), c.expected) == 0)
          << agent;
    } else {
      EXPECT_EQ(agent, c.expected);
    }
  }
  // Puts the shared device back, or later tests would run as a desktop on 17.5. The loop uses only
  // EXPECT, so a failing row still gets here.
  device.reset();
}

TEST(EngineConfiguration, BackForwardGestureActionTakesNumbersAndBooleans) {
  ConfiguredEngine e{Value::object()};
  struct Case {
    Value argument;
    bool expected;
  };
  // Any number other than zero counts as true, so 2.5 does. Text, null and arrays count as false,
  // even "1" and [1].
  const Case cases[] = {{1, true},       {0, false},  {2.5, true},      {"1", false},
                        {true, true},    {false, false}, {nullptr, false}, {Value::array({1}), false}};
  for (const Case& c : cases) {
    // Starts from the opposite of the expected value, so a command that changed nothing would
    // fail. For "1" the property starts as true and has to become false: an argument of the wrong
    // type switches the gestures off instead of being ignored.
    e.engine->webView()->setAllowsBackForwardNavigationGestures(!c.expected);
    e.engine->allowsBackForwardNavigationGestures(
        LMRInvokedUrlCommand(Value::array({c.argument}), std::string("cb"), "ConfiguredEngine", "allowsBackForwardNavigationGestures"));
    EXPECT_EQ(e.engine->webView()->allowsBackForwardNavigationGestures(), c.expected) << c.argument;
  }
}

// The error page is loaded for a failure, not again when it fails itself, and again
// for the next failure once its own load has ended, also when that load was cancelled.
TEST(EngineErrorPage, ShownForEachFailureButNotForItsOwn) {
  ConfiguredEngine e{Value{{"ErrorUrl", "https://example.invalid/error.html"}}};
  lumora::LogCapture log;
  webkit::WebView& view = *e.engine->webView();
  const webkit::Error failed{webkit::kURLErrorDomain, -1100, "gone"};
  const webkit::Error cancelled{webkit::kURLErrorDomain, webkit::kURLErrorCancelled, "cancelled"};
  // The failure text is added to "ErrorUrl" as the "error" query value, its spaces written as %20.
  // Loads of the page are counted by this URL in the log.
  const std::string errorPage =
      "https://example.invalid/error.html?error=Failed%20to%20load%20webpage%20with%20error:%20gone";
  e.engine->didFailNavigation(view, failed);
  EXPECT_EQ(log.count(errorPage), 1u);
  e.engine->didFailNavigation(view, failed);  // the error page's own failure
  EXPECT_EQ(log.count(errorPage), 1u);
  // The second failure ended the error page's own load, so this one counts as new and the page is
  // loaded again.
  e.engine->didFailNavigation(view, failed);
  EXPECT_EQ(log.count(errorPage), 2u);
  // A cancelled load shows no error page, but it does end the one in progress. Otherwise the next
  // failure would be taken for the error page's own and the count would stay at 2.
  e.engine->didFailNavigation(view, cancelled);  // the error page's load, replaced
  EXPECT_EQ(log.count(errorPage), 2u);
  e.engine->didFailNavigation(view, failed);
  EXPECT_EQ(log.count(errorPage), 3u);
}

}  // namespace
