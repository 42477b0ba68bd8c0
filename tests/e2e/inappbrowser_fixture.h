// The in-app browser from the app's page: the app's view controller reads
// config.xml (InAppBrowser mapped), loads its start page with the bridge's script
// module and the InAppBrowser wrapper in a key window drawn by the GTK renderer,
// and the page records every browser event in `events`. Browser pages come from the
// app bundle and from a small HTTP server on 127.0.0.1.
#pragma once

#include "loopback_http_server.h"
#include "test_engine_fixture.h"

#include <map>
#include <vector>

#include "platform/foundation/Log.h"
#include "plugins/inappbrowser/LMRWKInAppBrowser.h"

namespace lumora::engine_test {

inline std::string readSource(const char* relative) {
  std::ifstream in(std::string(LUMORA_SOURCE_DIR) + "/" + relative);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr const char* kBrowserConfig = R"(<?xml version='1.0' encoding='utf-8'?>
<widget id="org.lumora.test" version="1.0.0">
  <content src="index.html"/>
  <feature name="InAppBrowser">
    <param name="ios-package" value="LMRWKInAppBrowser"/>
  </feature>
</widget>
)";

// The app's page: open(url, target, options) opens a browser whose events all go
// to `events`; answers of injections go to `answers`.
constexpr const char* kAppPage =
    "<!doctype html><html><head><meta charset='utf-8'><title>app</title>"
    "<script src='lumora.js'></script><script src='plugins/InAppBrowser.js'></script>"
    "<script>window.events = []; window.answers = [];"
    " function open(url, target, options) {"
    "   window.ref = InAppBrowser.open(url, target, options);"
    "   ['loadstart','loadstop','loaderror','beforeload','message','exit'].forEach(function (t) {"
    "     ref.addEventListener(t, function (e) { events.push(e); });"
    "   });"
    "   return true;"
    " }"
    " function answer(kind, details) { ref[kind](details, function (r) { answers.push(r); }); return true; }"
    "</script></head><body>app</body></html>";

class InAppBrowserTest : public WindowedAppTest {
 protected:
  void TearDown() override {
    if (auto plugin = LMRWKInAppBrowser::getInstance(); plugin && plugin->inAppBrowserViewController()) {
      plugin->browserExit();
    }
    LMRWKInAppBrowserViewController::resetSharedState();
    WindowedAppTest::TearDown();
  }

  // Starts the app with the bundle's extra `files` (www/...) and waits for deviceready.
  void startApp(const std::map<std::string, std::string>& files = {}) {
    bundle.config(kBrowserConfig)
        .file("www/index.html", kAppPage)
        .file("www/plugins/InAppBrowser.js", readSource("js/plugins/InAppBrowser.js"));
    for (const auto& [path, contents] : files) bundle.file(path, contents);
    showApp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForScript("window.lumora && lumora.isDeviceReady()"));
  }

  // Runs script in the app's page.
  void run(const std::string& script) { evaluate(script + "; true"); }

  Value events() { return Value::parse(evaluate("JSON.stringify(events)").get<std::string>()); }
  // Waits until the page has `count` events and returns them.
  Value waitForEvents(std::size_t count) {
    waitForScript("events.length >= " + std::to_string(count));
    return events();
  }
  // The event types so far, in order.
  std::vector<std::string> types() {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.value("type", "?"));
    return out;
  }

  std::shared_ptr<LMRWKInAppBrowser> plugin() { return LMRWKInAppBrowser::getInstance(); }
  std::shared_ptr<LMRWKInAppBrowserViewController> browser() {
    auto p = plugin();
    return p ? p->inAppBrowserViewController() : nullptr;
  }
  std::shared_ptr<webkit::WebView> browserWebView() {
    auto b = browser();
    return b ? b->webView() : nullptr;
  }

  // Runs script in the browser's page.
  Value evaluateInBrowser(const std::string& script) {
    std::optional<Value> outcome;
    auto webView = browserWebView();
    if (!webView) return Value("no browser");
    webView->evaluateJavaScript(script, [&](const Value& result, const std::optional<webkit::Error>& error) {
      outcome = error ? Value("error: " + error->localizedDescription) : result;
    });
    EXPECT_TRUE(dispatch::pumpUntil([&] { return outcome.has_value(); }, kTimeout)) << script;
    return outcome.value_or(Value());
  }

  // Whether the browser's screen is on screen in its own window.
  bool browserShown() {
    auto b = browser();
    auto p = plugin();
    return b && p && p->tmpWindow() && !p->tmpWindow()->hidden() && b->isViewVisible();
  }

  HttpServer http;
};

}  // namespace lumora::engine_test
