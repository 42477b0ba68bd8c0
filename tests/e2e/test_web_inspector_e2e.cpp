// The web inspector in the real web view: the "InspectableWebview" preference and
// `lumora run --inspect` turn on WebKit's developer extras ("Inspect Element" in the
// page's context menu), and --inspect=open shows the inspector.
#include <gtest/gtest.h>

#include <webkit/webkit.h>

#include "test_engine_fixture.h"
#include "webkit_fixture.h"

namespace lumora {
namespace {

bool developerExtras(webkit::WebView& view) {
  return webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view.webKitWebView()));
}

// Puts the process-wide switch back whatever the test does.
struct AllInspectable {
  AllInspectable() { webkit::WebView::setAllInspectable(true); }
  ~AllInspectable() { webkit::WebView::setAllInspectable(false); }
};

using WebInspector = webkit::test::WebKitTest;

TEST_F(WebInspector, InspectTurnsOnEveryNewWebViewAndOpensTheInspector) {
  makeWebView();
  EXPECT_FALSE(developerExtras(*webView));

  AllInspectable inspect;
  makeWebView();
  EXPECT_TRUE(developerExtras(*webView));
  // A web view's own wish to be left alone does not turn them off again.
  webView->setInspectable(false);
  EXPECT_TRUE(developerExtras(*webView));

  server->pages["/index.html"] = {200, "text/html", "<title>inspect me</title><p>hello</p>"};
  ASSERT_TRUE(load("lmrtest://app/index.html"));
  EXPECT_FALSE(webView->inspectorShown());
  webView->showInspector();
  EXPECT_TRUE(dispatch::pumpUntil([&] { return webView->inspectorShown(); }, webkit::test::kPageTimeout));
  webkit_web_inspector_close(webkit_web_view_get_inspector(webView->webKitWebView()));
  EXPECT_TRUE(dispatch::pumpUntil([&] { return !webView->inspectorShown(); }, webkit::test::kPageTimeout));
}

using InspectablePreference = engine_test::EngineTest;

TEST_F(InspectablePreference, TurnsOnTheAppsWebViewsDeveloperExtras) {
  start(Value{{"InspectableWebview", true}});
  auto view = std::dynamic_pointer_cast<webkit::WebView>(engine->engineWebView());
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->isInspectable());
  EXPECT_TRUE(developerExtras(*view));
}

TEST_F(InspectablePreference, IsOffByDefault) {
  start();
  auto view = std::dynamic_pointer_cast<webkit::WebView>(engine->engineWebView());
  ASSERT_TRUE(view);
  EXPECT_FALSE(developerExtras(*view));
}

}  // namespace
}  // namespace lumora
