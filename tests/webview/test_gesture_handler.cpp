// The long-press fix: which preference texts turn it on, the recogniser it makes
// and where in the web view it goes.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "bridge/LMRViewController.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/ScrollView.h"
#include "platform/uikit/View.h"
#include "platform/webkit/WebView.h"
#include "support/RecordingEngine.h"
#include "webview/LMRGestureHandler.h"

using lumora::LogCapture;
using lumora::Value;
namespace ui = lumora::ui;

namespace {

constexpr const char* kNoSubviews = "No webview subviews found, not applying the longpress fix.";

class GestureHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    engine->view = webView;
    controller->setWebViewEngine(engine);
    controller->mapPluginName("gesturehandler", "LMRGestureHandler");
  }

  // The plugin as the controller starts it, with these raw preference values.
  std::shared_ptr<LMRGestureHandler> start(const std::optional<Value>& longPress,
                                           const std::optional<Value>& touch3D = std::nullopt) {
    if (longPress) controller->setSetting("suppresseslongpressgesture", *longPress);
    if (touch3D) controller->setSetting("suppresses3dtouchgesture", *touch3D);
    return std::dynamic_pointer_cast<LMRGestureHandler>(controller->getCommandInstance("GestureHandler"));
  }

  // A web view like the platform's: a plain view, then a scroll view holding the
  // content view.
  void buildWebView() {
    webView->addSubview(std::make_shared<ui::View>());
    webView->addSubview(scrollView);
    scrollView->addSubview(content);
    scrollView->addSubview(std::make_shared<ui::View>());
  }

  std::shared_ptr<ui::View> webView = std::make_shared<ui::View>(ui::Rect(0, 0, 390, 844));
  std::shared_ptr<ui::ScrollView> scrollView = std::make_shared<ui::ScrollView>(ui::Rect(0, 0, 390, 844));
  std::shared_ptr<ui::View> content = std::make_shared<ui::View>(ui::Rect(0, 0, 390, 2000));
  std::shared_ptr<lumora::test::RecordingEngine> engine = std::make_shared<lumora::test::RecordingEngine>();
  std::shared_ptr<LMRViewController> controller = LMRViewController::create();
};

TEST_F(GestureHandler, PreferenceIsReadAsRawTextToBoolean) {
  struct Case {
    std::optional<Value> longPress;
    bool applied;
  };
  const Case cases[] = {
      {std::nullopt, false}, {Value("false"), false}, {Value("no"), false}, {Value("0"), false},
      {Value(""), false},    {Value("true"), true},   {Value("YES"), true}, {Value(" 1"), true},
      {Value("9x"), true},   {Value(true), true},     {Value(false), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.longPress ? c.longPress->dump() : "absent");
    controller = LMRViewController::create();
    SetUp();
    auto plugin = start(c.longPress);
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->lpgr() != nullptr, c.applied);
  }
}

TEST_F(GestureHandler, RecogniserGoesOnTheScrollViewsContentAndSwallowsPresses) {
  buildWebView();
  auto plugin = start(Value("true"));
  auto lpgr = plugin->lpgr();
  ASSERT_TRUE(lpgr);
  EXPECT_EQ(lpgr->minimumPressDuration(), static_cast<double>(0.45f));
  EXPECT_DOUBLE_EQ(lpgr->minimumPressDuration(), 0.449999988079071);
  EXPECT_EQ(lpgr->allowableMovement(), 200);
  EXPECT_EQ(lpgr->view(), content);
  EXPECT_TRUE(scrollView->gestureRecognizers().empty());
  EXPECT_TRUE(webView->gestureRecognizers().empty());

  EXPECT_TRUE(lpgr->press(0.5, 150));  // recognised (and so kept from the content)
  EXPECT_FALSE(lpgr->press(0.3));      // a tap stays a tap
}

TEST_F(GestureHandler, ThreeDTouchSuppressionCatchesShorterPresses) {
  buildWebView();
  const struct {
    Value touch3D;
    double duration;
  } cases[] = {
      {Value("true"), static_cast<double>(0.15f)},
      {Value("yes"), static_cast<double>(0.15f)},
      {Value("false"), static_cast<double>(0.45f)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.touch3D.dump());
    controller = LMRViewController::create();
    SetUp();
    auto plugin = start(Value("true"), c.touch3D);
    ASSERT_TRUE(plugin && plugin->lpgr());
    EXPECT_EQ(plugin->lpgr()->minimumPressDuration(), c.duration);
  }
  // 3D touch alone does nothing.
  controller = LMRViewController::create();
  SetUp();
  const std::optional<Value> noLongPress, touch3D = Value("true");
  EXPECT_FALSE(start(noLongPress, touch3D)->lpgr());
}

// The platform's web view has the scroll view and content in the window model, so
// the fix applies to it (the renderer puts the recogniser on the web view's widget).
TEST_F(GestureHandler, RealWebViewTakesTheRecogniserOnItsContent) {
  auto real = lumora::webkit::WebView::create(ui::Rect(0, 0, 390, 844));
  engine->view = real;
  LogCapture log;
  auto plugin = start(Value("true"));
  ASSERT_TRUE(plugin->lpgr());
  auto content = plugin->lpgr()->view();
  ASSERT_TRUE(content);
  ASSERT_TRUE(content->superview());
  EXPECT_EQ(content->superview()->superview(), real);
  EXPECT_TRUE(std::dynamic_pointer_cast<ui::ScrollView>(content->superview()));
  EXPECT_TRUE(content->drawnBySuperview() && content->superview()->drawnBySuperview());
  EXPECT_FALSE(log.contains(kNoSubviews));
  // The parts follow the web view's size.
  real->setFrame(ui::Rect(0, 0, 200, 100));
  EXPECT_EQ(content->frame(), ui::Rect(0, 0, 200, 100));
}

TEST_F(GestureHandler, WebViewWithoutSubviewsLogsAndAttachesNothing) {
  LogCapture log;
  auto plugin = start(Value("true"));
  ASSERT_TRUE(plugin->lpgr());
  EXPECT_FALSE(plugin->lpgr()->view());
  EXPECT_TRUE(log.contains(kNoSubviews));
}

TEST_F(GestureHandler, WebViewWithoutScrollViewAttachesNowhere) {
  auto plain = std::make_shared<ui::View>();
  plain->addSubview(std::make_shared<ui::View>());
  webView->addSubview(plain);
  webView->addSubview(scrollView);  // a scroll view without content
  LogCapture log;
  auto plugin = start(Value("true"));
  ASSERT_TRUE(plugin->lpgr());
  EXPECT_FALSE(plugin->lpgr()->view());
  EXPECT_FALSE(log.contains(kNoSubviews));
}

}  // namespace
