// Script dialogs of the local-server engine's web view: alerts presented from the
// root view controller of the delegate's window, answered with the buttons.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "localserver/LMRWKWebViewUIDelegate.h"
#include "platform/foundation/Dispatch.h"
#include "platform/uikit/AlertController.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"
#include "platform/webkit/WebView.h"

namespace {

// Calls the dialog methods of the UI delegate directly and plays the user by tapping buttons in
// code. SetUp gives the shared application a delegate whose window has root_ as its root view
// controller; the presenter shows its alerts there, and alert() fetches them back. After a tap the
// main loop is pumped until the answer has arrived, and again until the alert is gone before
// another one is asked for.
struct AppDelegate : lumora::ui::ApplicationDelegate {
  std::shared_ptr<lumora::ui::Window> window_;
  std::shared_ptr<lumora::ui::Window> window() const override { return window_; }
};

class WKDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& app = lumora::ui::Application::sharedApplication();
    // The application object is shared by the whole program, so TearDown puts this delegate back
    // for other tests.
    previous_ = app.delegate();
    delegate_->window_ = std::make_shared<lumora::ui::Window>(lumora::ui::Rect{0, 0, 320, 480});
    delegate_->window_->setRootViewController(root_);
    delegate_->window_->makeKeyAndVisible();
    app.setDelegate(delegate_);
  }
  void TearDown() override { lumora::ui::Application::sharedApplication().setDelegate(previous_); }

  // Null when nothing is presented and also when something other than an alert is, so asserting on
  // it covers both.
  std::shared_ptr<lumora::ui::AlertController> alert() {
    return std::dynamic_pointer_cast<lumora::ui::AlertController>(root_->presentedViewController());
  }

  std::shared_ptr<AppDelegate> delegate_ = std::make_shared<AppDelegate>();
  std::shared_ptr<lumora::ui::ViewController> root_ = std::make_shared<lumora::ui::ViewController>();
  std::shared_ptr<lumora::ui::ApplicationDelegate> previous_;
  std::shared_ptr<lumora::webkit::WebView> webView_ = lumora::webkit::WebView::create();
  LMRWKWebViewUIDelegate presenter_{"My App"};
};

TEST_F(WKDialogs, ConfirmAndPromptAnswers) {
  std::optional<bool> confirmed;
  presenter_.runJavaScriptConfirmPanel(*webView_, "Sure?", {}, [&](bool ok) { confirmed = ok; });
  ASSERT_TRUE(alert());
  EXPECT_EQ(alert()->alertTitle(), "My App");
  EXPECT_EQ(alert()->message(), "Sure?");
  ASSERT_TRUE(alert()->tapActionTitled("Cancel"));
  ASSERT_TRUE(lumora::dispatch::pumpUntil([&] { return confirmed.has_value(); }));
  EXPECT_FALSE(*confirmed);
  // The old alert must be gone first, or alert() could return it in place of the next one.
  lumora::dispatch::pumpUntil([&] { return !root_->presentedViewController(); });

  // The outer optional tells whether the handler has run, the inner one whether the user gave any
  // text.
  std::optional<std::optional<std::string>> prompted;
  presenter_.runJavaScriptTextInputPanel(*webView_, "Name?", "preset", {},
                                         [&](std::optional<std::string> text) { prompted = text; });
  ASSERT_TRUE(alert());
  ASSERT_EQ(alert()->textFields().size(), 1u);
  EXPECT_EQ(alert()->textFields()[0]->text(), "preset");
  ASSERT_TRUE(alert()->tapActionTitled("Cancel"));
  ASSERT_TRUE(lumora::dispatch::pumpUntil([&] { return prompted.has_value(); }));
  EXPECT_FALSE(prompted->has_value());  // no text, not the preset
  lumora::dispatch::pumpUntil([&] { return !root_->presentedViewController(); });

  // Without this the wait below would end at once on the earlier answer.
  prompted.reset();
  presenter_.runJavaScriptTextInputPanel(*webView_, "Name?", "preset", {},
                                         [&](std::optional<std::string> text) { prompted = text; });
  ASSERT_TRUE(alert());
  // Replaces "preset", so OK has to return what the field holds now and not the default.
  alert()->textFields()[0]->setText("Ada");
  ASSERT_TRUE(alert()->tapActionTitled("OK"));
  ASSERT_TRUE(lumora::dispatch::pumpUntil([&] { return prompted.has_value(); }));
  EXPECT_EQ(*prompted, "Ada");
}

TEST_F(WKDialogs, WithoutAWindowThePageIsAnsweredAtOnce) {
  lumora::ui::Application::sharedApplication().setDelegate(nullptr);
  bool alerted = false;
  std::optional<bool> confirmed;
  // The main loop is not pumped in this test, so both handlers must run inside the calls. With no
  // window to ask in, confirm counts as refused.
  presenter_.runJavaScriptAlertPanel(*webView_, "Hi", {}, [&] { alerted = true; });
  presenter_.runJavaScriptConfirmPanel(*webView_, "Sure?", {}, [&](bool ok) { confirmed = ok; });
  EXPECT_TRUE(alerted);
  EXPECT_EQ(confirmed, false);
}

}  // namespace
