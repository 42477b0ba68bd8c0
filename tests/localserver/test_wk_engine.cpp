// The local-server engine without a display: scheme and host, the start path with
// snapshot folders and the new-version test, file URLs rewritten to the server,
// the script actions, injected scripts, configuration and settings, navigation
// policy, script messages, reload on resume and the WebKit adjustments.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/LMRCommandDelegate.h"
#include "bridge/LMRPlugin.h"
#include "bridge/LMRSettings.h"
#include "bridge/LMRViewController.h"
#include "localserver/LMRWKProcessPoolFactory.h"
#include "localserver/LMRWKScrollViewExtension.h"
#include "localserver/LMRWKWebViewEngine.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/Application.h"
#include "platform/webkit/WebKitAdjustments.h"
#include "support/TempDir.h"
#include "webview/LMRIntentAndNavigationFilter.h"

using lumora::LogCapture;
using lumora::URL;
using lumora::Value;
using lumora::test::AppBundleBuilder;
using lumora::test::TempDir;
using lumora::webkit::NavigationAction;
using lumora::webkit::NavigationActionPolicy;
using lumora::webkit::NavigationType;

namespace {

// Records results instead of evaluating them in a page.
struct RecordingDelegate : LMRCommandDelegate {
  // Held weakly, so the delegate does not keep the controller alive. Once the controller is gone,
  // setSetting does nothing and settings() returns an empty snapshot.
  std::weak_ptr<LMRViewController> viewController;
  std::vector<std::pair<std::shared_ptr<const LMRPluginResult>, std::optional<std::string>>> results;
  std::optional<std::string> pathForResource(const std::string& path) override {
    // Looks in the bundle that is the main one at the time of the call, so a test that calls
    // makeBundle again changes which scripts the next engine finds.
    auto bundle = lumora::Bundle::mainBundle();
    return bundle->pathForResource(path, "", "www");
  }
  std::shared_ptr<LMRPlugin> getCommandInstance(const std::string&) override { return nullptr; }
  void sendPluginResult(const std::shared_ptr<const LMRPluginResult>& result,
                        const std::optional<std::string>& callbackId) override {
    results.emplace_back(result, callbackId);
  }
  void evalJs(const std::string&) override {}
  void evalJs(const std::string&, bool) override {}
  // Runs the work on the spot, so its effects are there when the call returns.
  void runInBackground(std::function<void()> work) override { work(); }
  void setSetting(std::string_view key, Value value) override {
    if (auto vc = viewController.lock()) vc->setSetting(key, std::move(value));
  }
  LMRSettingsSnapshot settings() const override {
    auto vc = viewController.lock();
    return vc ? vc->settings() : LMRSettingsSnapshot();
  }
  UrlTransformer urlTransformer() const override { return {}; }
  void setUrlTransformer(UrlTransformer) override {}
};

// A plugin that takes part in navigation decisions.
struct PolicyPlugin : LMRPlugin, LMRNavigationPolicyHook {
  // The one answer given to each request; a test flips it to move from allowing to refusing.
  bool answer = true;
  std::vector<std::string> asked;
  bool shouldOverrideLoadWithRequest(const LMRNavigationRequest& request, int) override {
    asked.push_back(request.url.absoluteString());
    return answer;
  }
};

struct RecordingOpener : lumora::ui::URLOpener {
  std::vector<std::string> opened;
  bool canOpenURL(const URL&) override { return true; }
  void openURL(const URL& url, std::function<void(bool)> completion) override {
    opened.push_back(url.absoluteString());
    // Reports success at once, and accepts an empty completion.
    if (completion) completion(true);
  }
};

// The callback id is fixed, so a test can check that a result goes back to "cb1".
LMRInvokedUrlCommand command(const std::string& action, Value arguments = Value::array()) {
  return LMRInvokedUrlCommand(std::move(arguments), "cb1", "LocalServer", action);
}

class WKEngine : public ::testing::Test {
 protected:
  // Preferences and container point into the temporary folder before an engine is made, so a test
  // starts without stored versions or snapshots. The adjustments are global state: they are reset
  // first and the scroll view extension is installed afterwards, which gives each test the same
  // start.
  void SetUp() override {
    lumora::UserDefaults::setStandard(std::make_shared<lumora::UserDefaults>(dir_.file("prefs.plist")));
    lumora::AppContainer::setCurrent(std::make_shared<lumora::AppContainer>(dir_.file("container")));
    lumora::ui::Application::sharedApplication().setURLOpener(opener_);
    lumora::webkit::WebKitAdjustments::reset();
    lmr_installScrollViewExtension();
    makeBundle("1.0", "42");
  }
  // The engine and its controller go before the adjustments are reset. The opener is taken out of
  // the shared application, because the recording one belongs to this test.
  void TearDown() override {
    engine_.reset();
    viewController_.reset();
    lumora::webkit::WebKitAdjustments::reset();
    lmr_installScrollViewExtension();
    lumora::ui::Application::sharedApplication().setURLOpener(nullptr);
  }

  // The folder is named after `version` alone: ("1.0", "42") and ("1.1", "42") share App42.bundle,
  // and with it bundlePath_, while "43" gets a folder of its own.
  void makeBundle(const std::string& shortVersion, const std::string& version, bool withScripts = true) {
    AppBundleBuilder builder(dir_, "App" + version + ".bundle");
    builder.info("CFBundleShortVersionString", shortVersion)
        .info("CFBundleVersion", version)
        .info("CFBundleDisplayName", "Tarva Test")
        .file("www/index.html", "<p>home</p>");
    if (withScripts) {
      // The pathPrefix statement stands in lumora.js twice, so a replacement that stopped after
      // the first one would show.
      builder.file("www/wk-plugin.js", "/*wk*/")
          .file("www/lumora.js", "var a = 1; var pathPrefix = findLumoraPath(); var pathPrefix = findLumoraPath();");
    }
    bundlePath_ = builder.build();
    lumora::Bundle::setMainBundle(std::make_shared<lumora::Bundle>(bundlePath_));
  }

  lumora::UserDefaults& defaults() { return *lumora::UserDefaults::standard(); }

  // An engine registered with a view controller whose settings are `settings`.
  std::shared_ptr<LMRWKWebViewEngine> makeEngine(Value settings = Value::object()) {
    // May be called several times in one test; each call replaces the controller, delegate and
    // engine, so references taken from the earlier engine must not be used afterwards.
    viewController_ = LMRViewController::create();
    // Settings go in before the engine is initialised, since it configures its web view and server
    // from them.
    for (auto& [key, value] : settings.items()) viewController_->setSetting(key, value);
    delegate_ = std::make_shared<RecordingDelegate>();
    delegate_->viewController = viewController_;
    engine_ = LMRWKWebViewEngine::initWithFrame({0, 0, 320, 480});
    viewController_->setWebViewEngine(engine_);
    engine_->setViewController(viewController_);
    engine_->setCommandDelegate(delegate_);
    // Comes last: by now the engine has its controller, with the settings, and its command
    // delegate.
    engine_->pluginInitialize();
    return engine_;
  }

  NavigationActionPolicy decide(const std::string& url) {
    NavigationAction action;
    action.request.url = URL::parse(url).value();
    action.navigationType = NavigationType::LinkActivated;
    // Starts as Allow, so the value alone would not show whether the engine decided anything;
    // `called` does. The handler has to run before the method returns.
    NavigationActionPolicy policy = NavigationActionPolicy::Allow;
    bool called = false;
    engine_->decidePolicyForNavigationAction(*engine_->webView(), action, [&](NavigationActionPolicy p) {
      policy = p;
      called = true;
    });
    EXPECT_TRUE(called);
    return policy;
  }

  // Members are destroyed in reverse order, so the folder, declared first, outlives the objects
  // that use paths in it, while globals_, declared last, restores the globals before the others
  // go.
  TempDir dir_;
  std::string bundlePath_;
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  std::shared_ptr<LMRViewController> viewController_;
  std::shared_ptr<RecordingDelegate> delegate_;
  std::shared_ptr<LMRWKWebViewEngine> engine_;
  lumora::test::ScopedAppGlobals globals_;  // put back when the test ends
};

// WebKit handles http, https and file itself, so these fall back to "tarva". "HTTPS" does too,
// because it is lower-cased before the comparison, while "MyApp" becomes "myapp" and is kept.
TEST(WKEngineRules, SchemeAndHostFromPreferences) {
  struct Case {
    Value settings;
    const char* scheme;
    const char* host;
  } cases[] = {
      {Value::object(), "tarva", "localhost"},
      {{{"iosscheme", "https"}}, "tarva", "localhost"},
      {{{"iosscheme", "http"}}, "tarva", "localhost"},
      {{{"iosscheme", "file"}}, "tarva", "localhost"},
      // Requests carry the scheme lower-cased, so the preference is taken that way.
      {{{"iosscheme", "HTTPS"}}, "tarva", "localhost"},
      {{{"iosscheme", "MyApp"}}, "myapp", "localhost"},
      {{{"iosscheme", "myapp"}, {"hostname", "app.local"}}, "myapp", "app.local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.dump());
    EXPECT_EQ(LMRWKWebViewEngine::schemeFromSettings(c.settings), c.scheme);
    EXPECT_EQ(LMRWKWebViewEngine::hostFromSettings(c.settings), c.host);
  }
}

TEST_F(WKEngine, ServerURLAndHandlerFollowTheScheme) {
  // The keys are spelled differently from "iosscheme" and "hostname" in the rules above and still
  // take effect, so their case does not matter when they are set through the controller.
  makeEngine({{"iosScheme", "myapp"}, {"Hostname", "app.local"}});
  EXPECT_EQ(engine_->LMR_LOCAL_SERVER(), "myapp://app.local");
  ASSERT_TRUE(engine_->handler());
  EXPECT_EQ(engine_->handler()->scheme(), "myapp");
  // The handler in the configuration must be the engine's own object; otherwise switching the
  // engine's folder would not change what the page is served.
  EXPECT_EQ(engine_->webView()->configuration()->urlSchemeHandler("myapp"), engine_->handler());
}

TEST_F(WKEngine, FirstLaunchStoresTheVersionsAndServesTheBundle) {
  defaults().setString("serverBasePath", "abc");  // left over from nowhere: forgotten
  makeEngine();
  EXPECT_EQ(engine_->basePath(), bundlePath_ + "/www");
  EXPECT_EQ(engine_->handler()->basePath(), bundlePath_ + "/www");
  EXPECT_EQ(defaults().stringForKey("lastBinaryVersionCode"), "42");
  EXPECT_EQ(defaults().stringForKey("lastBinaryVersionName"), "1.0");
  // The entry is emptied, not removed: the key still exists and holds "".
  EXPECT_EQ(defaults().stringForKey("serverBasePath"), "");
  // Written through to the store.
  lumora::UserDefaults reread(dir_.file("prefs.plist"));
  EXPECT_EQ(reread.stringForKey("lastBinaryVersionCode"), "42");
}

TEST_F(WKEngine, SameVersionServesTheStoredSnapshot) {
  std::string snapshots = dir_.file("container") + "/Library/NoCloud/tarva_built_snapshots";
  // The last part of the stored path counts, so all three forms lead to the folder "abc" under the
  // snapshots folder, a trailing slash included. Reading it leaves the stored text as it was.
  for (const char* stored : {"abc", "x/y/abc", "/abs/path/abc/"}) {
    SCOPED_TRACE(stored);
    defaults().setString("lastBinaryVersionCode", "42");
    defaults().setString("lastBinaryVersionName", "1.0");
    defaults().setString("serverBasePath", stored);
    makeEngine();
    EXPECT_EQ(engine_->basePath(), snapshots + "/abc");
    EXPECT_EQ(defaults().stringForKey("serverBasePath"), stored);
  }
}

TEST_F(WKEngine, NewVersionForgetsTheSnapshot) {
  // The stored code is 41 and the bundle says 42. The name is the same, so the code alone is
  // enough to make the version new.
  defaults().setString("lastBinaryVersionCode", "41");
  defaults().setString("lastBinaryVersionName", "1.0");
  defaults().setString("serverBasePath", "abc");
  makeEngine();
  EXPECT_EQ(engine_->basePath(), bundlePath_ + "/www");
  EXPECT_EQ(defaults().stringForKey("serverBasePath"), "");
  EXPECT_EQ(defaults().stringForKey("lastBinaryVersionCode"), "42");

  // Only the short version changed: also new.
  defaults().setString("serverBasePath", "abc");
  makeBundle("1.1", "42");
  makeEngine();
  EXPECT_EQ(engine_->basePath(), bundlePath_ + "/www");
  EXPECT_EQ(defaults().stringForKey("lastBinaryVersionName"), "1.1");
}

TEST_F(WKEngine, DisableDeployServesTheBundleWithoutTheVersionTest) {
  // Stored versions and bundle agree, so without DisableDeploy the snapshot "abc" would be served.
  // With it the bundle is served and the entry is left alone.
  defaults().setString("lastBinaryVersionCode", "42");
  defaults().setString("lastBinaryVersionName", "1.0");
  defaults().setString("serverBasePath", "abc");
  makeEngine({{"DisableDeploy", "true"}});
  EXPECT_EQ(engine_->basePath(), bundlePath_ + "/www");
  EXPECT_EQ(defaults().stringForKey("serverBasePath"), "abc");

  // With the code missing, the version test would see a new version and store 42 again. The entry
  // staying absent shows that the test was skipped.
  defaults().removeObjectForKey("lastBinaryVersionCode");
  makeEngine({{"DisableDeploy", "true"}});
  EXPECT_FALSE(defaults().stringForKey("lastBinaryVersionCode"));  // the test did not run
}

TEST_F(WKEngine, FileURLsAreRewrittenToTheServer) {
  makeEngine();
  std::string start = URL::fileURL(bundlePath_ + "/www/index.html")->absoluteString();
  // The bundle's start page becomes the bare server address, without /index.html, and keeps its
  // query and fragment.
  EXPECT_EQ(engine_->serverURLForRequestURL(URL::parse(start + "?a=1#top").value()).absoluteString(),
            "tarva://localhost?a=1#top");
  EXPECT_EQ(engine_->serverURLForRequestURL(URL::parse(start).value()).absoluteString(), "tarva://localhost");
  // Another file keeps its whole path behind the server address, with %20 left escaped.
  EXPECT_EQ(engine_->serverURLForRequestURL(URL::parse("file:///data/my%20x/page.html").value()).absoluteString(),
            "tarva://localhost/data/my%20x/page.html");
  // An address that is not a file URL comes back unchanged.
  EXPECT_EQ(engine_->serverURLForRequestURL(URL::parse("https://example.com/a?b").value()).absoluteString(),
            "https://example.com/a?b");
}

TEST_F(WKEngine, ServerBasePathActions) {
  makeEngine();
  engine_->getServerBasePath(command("getServerBasePath"));
  ASSERT_EQ(delegate_->results.size(), 1u);
  EXPECT_EQ(delegate_->results[0].first->status(), LMRCommandStatusOK);
  EXPECT_EQ(delegate_->results[0].first->message(), bundlePath_ + "/www");
  EXPECT_EQ(delegate_->results[0].second, "cb1");

  // Switching loads the server root, which needs a display (see the e2e tests):
  // here an engine without a web view switches its folder only.
  auto engine = LMRWKWebViewEngine::initWithFrame({});
  engine->setCommandDelegate(delegate_);
  engine->setServerBasePath(command("setServerBasePath", Value::array({"/p/q/snap1"})));
  EXPECT_EQ(engine->basePath(), "/p/q/snap1");
  // The empty value was written by makeEngine(), whose first launch cleared the entry. Setting a
  // path changes the running engine, and storing it is a separate action.
  EXPECT_EQ(defaults().stringForKey("serverBasePath"), "");  // nothing stored yet
  EXPECT_EQ(delegate_->results.size(), 1u);                  // no result sent

  engine->setServerBasePath(command("setServerBasePath", Value::array({42})));  // not a path: ignored
  EXPECT_EQ(engine->basePath(), "/p/q/snap1");

  engine->persistServerBasePath(command("persistServerBasePath"));
  // Just the last part of "/p/q/snap1" is stored. At the next start with the same version it is
  // looked up under the snapshots folder. Reading through a new object proves that it reached the
  // file.
  EXPECT_EQ(lumora::UserDefaults(dir_.file("prefs.plist")).stringForKey("serverBasePath"), "snap1");

  // The actions are registered for script under their names.
  for (const char* name : {"getServerBasePath", "setServerBasePath", "persistServerBasePath"}) {
    EXPECT_TRUE(engine_->actionNamed(name)) << name;
  }
}

TEST_F(WKEngine, InjectsThePluginScriptAndOptionallyTheBridge) {
  // The scripts of the web application, after the bridge's and the console forwarder's own.
  auto injected = [&] {
    // A copy of the list, so removing entries below does not touch the controller's own scripts.
    auto scripts = engine_->webView()->configuration()->userContentController()->userScripts();
    EXPECT_GE(scripts.size(), 2u);
    // The expectation above does not stop the lambda, so this keeps indexing and erasing within
    // the list when there are too few scripts.
    if (scripts.size() >= 2) {
      EXPECT_EQ(scripts[0].worldName, "lumora-bridge");
      EXPECT_NE(scripts[1].source.find("lumoraConsole"), std::string::npos);
      scripts.erase(scripts.begin(), scripts.begin() + 2);
    }
    return scripts;
  };
  // Must exist before makeEngine(), because the messages checked here are logged while the engine
  // starts.
  LogCapture log;
  makeEngine();
  auto scripts = injected();
  ASSERT_EQ(scripts.size(), 1u);
  // The text of wk-plugin.js comes first, with the server's address appended to it as a global
  // variable.
  EXPECT_EQ(scripts[0].source, "/*wk*/window.WEBVIEW_SERVER_URL = 'tarva://localhost';");
  EXPECT_EQ(scripts[0].injectionTime, lumora::webkit::UserScriptInjectionTime::AtDocumentStart);
  EXPECT_TRUE(scripts[0].forMainFrameOnly);
  EXPECT_EQ(log.count("LMRWKWebViewEngine: trying to inject XHR polyfill"), 1u);
  EXPECT_TRUE(log.contains("Using Tarva WKWebView"));

  makeEngine({{"AutoInjectLumora", "true"}});
  scripts = injected();
  ASSERT_EQ(scripts.size(), 2u);
  // The call to findLumoraPath() gives way to a fixed path made of the server address, the
  // bundle's www folder and a slash. Both occurrences in lumora.js are replaced.
  std::string prefix = "var pathPrefix = 'tarva://localhost" + bundlePath_ + "/www/';";
  EXPECT_EQ(scripts[1].source, "var a = 1; " + prefix + " " + prefix);
  EXPECT_TRUE(log.contains("LMRWKWebViewEngine: auto injecting lumora"));

  // Version 43 gives a new folder in which neither script was written. Missing scripts are logged
  // and leave nothing injected; the engine still starts.
  makeBundle("1.0", "43", false);
  log.clear();
  makeEngine({{"AutoInjectLumora", "true"}});
  EXPECT_TRUE(injected().empty());
  EXPECT_TRUE(log.contains("LMRWKWebViewEngine: WK plugin was not found"));
  EXPECT_TRUE(log.contains("LMRWKWebViewEngine: lumora.js WAS NOT FOUND"));
}

TEST_F(WKEngine, ConfigurationAndSettingsFromPreferences) {
  LogCapture log;
  makeEngine();
  auto& webView = *engine_->webView();
  auto& config = *webView.configuration();
  // The pool comes from the shared factory, so engines made one after another use the same one.
  EXPECT_EQ(config.processPool(), LMRWKProcessPoolFactory::sharedFactory().sharedProcessPool());
  EXPECT_EQ(config.mediaTypesRequiringUserActionForPlayback, lumora::webkit::AudiovisualMediaTypeNone);
  EXPECT_TRUE(config.allowsInlineMediaPlayback);
  EXPECT_FALSE(config.alwaysRunsAtForegroundPriority);
  EXPECT_FALSE(webView.scrollView().scrollEnabled);  // "ScrollEnabled" defaults to false
  EXPECT_TRUE(webView.scrollView().bounces);
  EXPECT_FALSE(webView.allowsLinkPreview());
  EXPECT_EQ(webView.scrollView().contentInsetAdjustmentBehavior,
            lumora::webkit::ScrollViewContentInsetAdjustmentBehavior::Never);
  EXPECT_EQ(webView.uiDelegate(), engine_->uiDelegate());
  EXPECT_EQ(engine_->uiDelegate()->title(), "Tarva Test");
  // Compared as base class pointers: the engine is its own navigation delegate.
  EXPECT_EQ(webView.navigationDelegate().get(), static_cast<lumora::webkit::NavigationDelegate*>(engine_.get()));

  // Values arrive as text and are converted, as with "12.5". Two settings work in reverse:
  // WKSuspendInBackground "false" turns foreground priority on, and DisallowOverscroll "true"
  // turns bouncing off.
  makeEngine({{"WKSuspendInBackground", "false"},
              {"AppendUserAgent", "Tarva/2"},
              {"AllowInlineMediaPlayback", "false"},
              {"DisallowOverscroll", "true"},
              {"ScrollEnabled", "true"},
              {"MinimumFontSize", "12.5"},
              {"AllowBackForwardNavigationGestures", "true"}});
  // A new name for the new view; `webView` and `config` above refer to the engine that has just
  // been replaced.
  auto& other = *engine_->webView();
  EXPECT_TRUE(other.configuration()->alwaysRunsAtForegroundPriority);
  EXPECT_TRUE(log.contains("iOS 12.2+ detected"));
  EXPECT_EQ(other.configuration()->applicationNameForUserAgent,
            std::string(lumora::webkit::kDefaultApplicationNameForUserAgent) + " Tarva/2");
  // On the phone's user agent, with the simulated system version.
  EXPECT_EQ(other.userAgent(),
            "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
            "Mobile/15E148 Tarva/2");
  EXPECT_FALSE(other.configuration()->allowsInlineMediaPlayback);
  EXPECT_FALSE(other.scrollView().bounces);
  EXPECT_TRUE(other.scrollView().scrollEnabled);
  EXPECT_DOUBLE_EQ(other.configuration()->preferences().minimumFontSize(), 12.5);
  EXPECT_TRUE(other.allowsBackForwardNavigationGestures());

  // The override wins over the appended text, so the application name stays at its default and
  // "Tarva/2" appears nowhere.
  makeEngine({{"OverrideUserAgent", "Whole/1.0"}, {"AppendUserAgent", "Tarva/2"}});
  EXPECT_EQ(engine_->webView()->customUserAgent(), "Whole/1.0");
  EXPECT_EQ(engine_->webView()->configuration()->applicationNameForUserAgent,
            lumora::webkit::kDefaultApplicationNameForUserAgent);

  // updateWithInfo: preferences and delegates.
  auto navigation = std::make_shared<lumora::webkit::NavigationDelegate>();
  // Applies to a running engine. The string passed as UI delegate has the wrong type, so it is
  // ignored and the engine's own delegate stays in place.
  engine_->updateWithInfo({{LMRWKWebViewEngine::kWebViewPreferencesKey, Value{{"scrollenabled", "true"}}},
                           {LMRWKWebViewEngine::kNavigationDelegateKey,
                            std::shared_ptr<lumora::webkit::NavigationDelegate>(navigation)},
                           {LMRWKWebViewEngine::kUIDelegateKey, std::string("not a delegate")}});
  EXPECT_TRUE(engine_->webView()->scrollView().scrollEnabled);
  EXPECT_EQ(engine_->webView()->navigationDelegate(), navigation);
  EXPECT_EQ(engine_->webView()->uiDelegate(), engine_->uiDelegate());
}

TEST_F(WKEngine, NavigationPolicy) {
  makeEngine();
  std::vector<std::string> posted;
  // The callback writes to the local `posted`, so the observer is removed at the end of the test;
  // left in place, it would write to a vector that no longer exists.
  auto token = lumora::NotificationCenter::defaultCenter().addObserver(
      this, LMRPluginHandleOpenURLNotification, nullptr,
      [&](const lumora::Notification& n) { posted.push_back(std::any_cast<URL>(n.object).absoluteString()); });

  // No plugin answers: files load, anything else is posted and cancelled.
  EXPECT_EQ(decide("file:///www/index.html"), NavigationActionPolicy::Allow);
  EXPECT_EQ(decide("tarva://localhost/index.html"), NavigationActionPolicy::Allow);  // the engine's own pages
  EXPECT_EQ(decide("https://example.com/"), NavigationActionPolicy::Cancel);
  EXPECT_EQ(decide("mailto:a@example.com"), NavigationActionPolicy::Cancel);
  // Just the two cancelled addresses are posted, in the order asked; the file and the engine's own
  // page are not. The system opener is not involved while no plugin takes part.
  EXPECT_EQ(posted, (std::vector<std::string>{"https://example.com/", "mailto:a@example.com"}));
  EXPECT_TRUE(opener_->opened.empty());

  // A plugin allows: hand-over schemes go to the system, the rest loads.
  auto plugin = std::make_shared<PolicyPlugin>();
  // From here on a plugin answers true, which takes the engine down another path: the same mailto
  // address that was posted above now goes to the opener.
  viewController_->registerPluginWithClassName(plugin, "PolicyPlugin");
  for (const char* url : {"tel:123", "mailto:a@example.com", "facetime:x", "sms:1", "maps:q=x"}) {
    // Cancel here means that the web view does not load the address; the opener's list shows that
    // it was handed over.
    EXPECT_EQ(decide(url), NavigationActionPolicy::Cancel) << url;
  }
  EXPECT_EQ(opener_->opened,
            (std::vector<std::string>{"tel:123", "mailto:a@example.com", "facetime:x", "sms:1", "maps:q=x"}));
  EXPECT_EQ(decide("tarva://localhost/page"), NavigationActionPolicy::Allow);

  // The first false cancels; nothing goes to the system.
  plugin->answer = false;
  // Emptied so that the check below sees just what the refused request does. "tel:123" would have
  // been handed over a moment ago.
  opener_->opened.clear();
  EXPECT_EQ(decide("tel:123"), NavigationActionPolicy::Cancel);
  EXPECT_TRUE(opener_->opened.empty());
  lumora::NotificationCenter::defaultCenter().removeObserver(token);
}

// Runs a command posted under "lumora" and records it.
struct EchoPlugin : LMRPlugin {
  std::vector<std::string> calls;
  // Expects a string as the first argument, like "hi" in the messages below.
  void echo(const LMRInvokedUrlCommand& c) { calls.push_back(c.argumentAtIndex(0).get<std::string>()); }
};
// Script names an action by text; this ties "echo" to the method so that a command can find it.
LMR_REGISTER_PLUGIN(EchoPlugin) { actions.add("echo", &EchoPlugin::echo); }

TEST_F(WKEngine, ScriptMessages) {
  makeEngine();
  auto echo = std::make_shared<EchoPlugin>();
  // Registered as "Echo", the name that the messages below give as their second element.
  viewController_->registerPluginWithPluginName(echo, "Echo");
  auto controller = engine_->webView()->configuration()->userContentController();
  auto forwarder = controller->scriptMessageHandler("lumora");
  ASSERT_TRUE(forwarder);
  EXPECT_EQ(forwarder, controller->scriptMessageHandler("stopScroll"));  // one forwarder for both

  // The body lists the callback id, plugin name, action and arguments. This one runs
  // EchoPlugin::echo with "hi".
  forwarder->didReceiveScriptMessage(*controller, {"lumora", Value::array({"cb9", "Echo", "echo", {"hi"}})});
  EXPECT_EQ(echo->calls, std::vector<std::string>{"hi"});

  // The same kind of body under a different message name is ignored, so the count stays at 1.
  forwarder->didReceiveScriptMessage(*controller, {"other", Value::array({"cb9", "Echo", "echo", {"x"}})});
  EXPECT_EQ(echo->calls.size(), 1u);

  // The forwarder does not keep the engine: once it is gone, messages are dropped.
  std::weak_ptr<LMRWKWebViewEngine> weak = engine_;
  // The controller and the fixture both hold the engine, so both must let go. The expired pointer
  // then shows that neither the forwarder nor the engine's own web view keeps it alive.
  viewController_->setWebViewEngine(nullptr);
  engine_.reset();
  EXPECT_TRUE(weak.expired());
  forwarder->didReceiveScriptMessage(*controller, {"lumora", Value::array({"cb9", "Echo", "echo", {"late"}})});
  EXPECT_EQ(echo->calls.size(), 1u);
}

// A missing title or about:blank means that the page was lost. An empty title does not: a loaded
// page may simply have none, and reloading would throw away its state.
TEST(WKEngineRules, ReloadOnResumeOnlyForALostPage) {
  EXPECT_TRUE(LMRWKWebViewEngine::shouldReloadWebView(URL::parse("tarva://localhost"), std::nullopt));
  EXPECT_TRUE(LMRWKWebViewEngine::shouldReloadWebView(URL::parse("about:blank"), std::string("")));
  EXPECT_FALSE(LMRWKWebViewEngine::shouldReloadWebView(URL::parse("tarva://localhost"), std::string("")));
  EXPECT_FALSE(LMRWKWebViewEngine::shouldReloadWebView(URL::parse("tarva://localhost"), std::string("Home")));
}

TEST_F(WKEngine, KeyboardAndScrollViewAdjustments) {
  using lumora::webkit::ElementFocus;
  using lumora::webkit::KeyboardAppearance;
  using lumora::webkit::KeyboardTraitsClass;
  using lumora::webkit::WebKitAdjustments;
  // WebKit on its own: the keyboard only for a user's focus, default appearance.
  EXPECT_FALSE(WebKitAdjustments::elementDidFocus(ElementFocus{false}));
  EXPECT_TRUE(WebKitAdjustments::elementDidFocus(ElementFocus{true}));
  EXPECT_EQ(WebKitAdjustments::keyboardAppearance(KeyboardTraitsClass::ContentView), KeyboardAppearance::Default);

  makeEngine();
  EXPECT_TRUE(WebKitAdjustments::elementDidFocus(ElementFocus{false}));  // script focus shows the keyboard
  EXPECT_EQ(WebKitAdjustments::keyboardAppearance(KeyboardTraitsClass::TextInputTraits), KeyboardAppearance::Default);
  makeEngine();  // a second engine installs nothing twice
  // The simulated system is 17.0, and the name is the one that focusMethodForSystemVersion gives
  // for "15.4" in the rules below.
  EXPECT_TRUE(WebKitAdjustments::hasFocusAdjustment(
      "_elementDidFocus:userIsInteracting:blurPreviousNode:activityStateChanges:userObject:"));

  makeEngine({{"KeyboardAppearanceDark", "true"}});
  // The setting has to reach both classes that can supply the keyboard's traits; the engine made
  // without it left the appearance at its default.
  EXPECT_EQ(WebKitAdjustments::keyboardAppearance(KeyboardTraitsClass::ContentView), KeyboardAppearance::Dark);
  EXPECT_EQ(WebKitAdjustments::keyboardAppearance(KeyboardTraitsClass::TextInputTraits), KeyboardAppearance::Dark);

  // Scroll views: WebKit's lose automatic insets, the application's keep them.
  lumora::webkit::WebScrollView webKitMade;
  // No engine takes part in this step: the extension installed in SetUp decides by the origin
  // passed in. WebKit's view ends with Never and the application's stays Automatic.
  WebKitAdjustments::scrollViewDidInit(webKitMade, lumora::webkit::ScrollViewOrigin::WebKit);
  EXPECT_EQ(webKitMade.contentInsetAdjustmentBehavior, lumora::webkit::ScrollViewContentInsetAdjustmentBehavior::Never);
  lumora::ui::ScrollView appMade;
  WebKitAdjustments::scrollViewDidInit(appMade, lumora::webkit::ScrollViewOrigin::Application);
  EXPECT_EQ(appMade.contentInsetAdjustmentBehavior(), lumora::ui::ScrollViewContentInsetAdjustment::Automatic);
}

TEST(WKEngineRules, FocusMethodByVersionAndFocusAdjustmentChain) {
  // The cases stand on both sides of two borders: 12.1.4 and 12.2, then 11.2 and 11.3. The name
  // changes once more somewhere after 12.2 and by 15.4 at the latest, which this test does not
  // narrow down.
  EXPECT_EQ(LMRWKWebViewEngine::focusMethodForSystemVersion("15.4"),
            "_elementDidFocus:userIsInteracting:blurPreviousNode:activityStateChanges:userObject:");
  EXPECT_EQ(LMRWKWebViewEngine::focusMethodForSystemVersion("12.2"),
            "_elementDidFocus:userIsInteracting:blurPreviousNode:changingActivityState:userObject:");
  EXPECT_EQ(LMRWKWebViewEngine::focusMethodForSystemVersion("12.1.4"),
            "_startAssistingNode:userIsInteracting:blurPreviousNode:changingActivityState:userObject:");
  EXPECT_EQ(LMRWKWebViewEngine::focusMethodForSystemVersion("11.3"),
            "_startAssistingNode:userIsInteracting:blurPreviousNode:changingActivityState:userObject:");
  EXPECT_EQ(LMRWKWebViewEngine::focusMethodForSystemVersion("11.2"),
            "_startAssistingNode:userIsInteracting:blurPreviousNode:userObject:");

  // Adjustments wrap the earlier ones and pass the other arguments on unchanged.
  using lumora::webkit::ElementFocus;
  using lumora::webkit::WebKitAdjustments;
  WebKitAdjustments::reset();
  std::vector<ElementFocus> seen;
  // Installed first, so it sits inside the engine's adjustment and sees what that one passes on.
  WebKitAdjustments::installFocusAdjustment("record", [&](const ElementFocus& f, const auto& previous) {
    seen.push_back(f);
    return previous(f);
  });
  LMRWKWebViewEngine::keyboardDisplayDoesNotRequireUserAction();
  // The focus starts as {false, true, true}. The engine's adjustment turns the first value to true
  // and calls the recorder, which sees {true, true, true} and hands it to WebKit's own rule; that
  // shows the keyboard for a user's focus.
  EXPECT_TRUE(WebKitAdjustments::elementDidFocus(ElementFocus{false, true, true}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].userIsInteracting);
  EXPECT_TRUE(seen[0].blurPreviousNode);
  EXPECT_TRUE(seen[0].activityStateChanges);
  // This test runs without the WKEngine fixture, so it clears the global adjustments itself.
  // Otherwise the recorder would remain installed with a reference to the local `seen`.
  WebKitAdjustments::reset();
  lmr_installScrollViewExtension();
}

TEST(WKCompanions, SharedFactoryAndPool) {
  auto& a = LMRWKProcessPoolFactory::sharedFactory();
  auto& b = LMRWKProcessPoolFactory::sharedFactory();
  // Comparing addresses shows that both calls return one factory and not two equal ones. The pool
  // is compared the same way, since sharing depends on its identity.
  EXPECT_EQ(&a, &b);
  EXPECT_TRUE(a.sharedProcessPool());
  EXPECT_EQ(a.sharedProcessPool(), b.sharedProcessPool());
}

}  // namespace
