// The in-app browser's screen without a display: where the web view, toolbar and
// address label go for each set of options, screen and status bar; the toolbar's
// items; the close button; colours.
#include <gtest/gtest.h>

#include "platform/foundation/Log.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Screen.h"
#include "plugins/inappbrowser/LMRWKInAppBrowserViewController.h"

namespace ui = lumora::ui;
using ui::Rect;

namespace {

class InAppBrowserLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::Application::sharedApplication().reset();
    LMRWKInAppBrowserViewController::resetSharedState();
  }
  void TearDown() override {
    // FramesTable ends on the notched screen and the main screen is shared between tests, so the
    // phone profile is put back here; SetUp does not set one itself.
    ui::Screen::mainScreen().setProfile(*ui::Screen::profileNamed("phone"));
    ui::Application::sharedApplication().reset();
    LMRWKInAppBrowserViewController::resetSharedState();
  }

  // The screen as the plugin sets it up for `options`, just before it appears.
  std::shared_ptr<LMRWKInAppBrowserViewController> shown(const std::string& text) {
    auto options = LMRInAppBrowserOptions::parseOptions(text);
    auto browser = LMRWKInAppBrowserViewController::initWithBrowserOptions(options, lumora::Value::object());
    browser->showLocationBar(options.location);
    browser->showToolBar(options.toolbar, options.toolbarposition);
    // Comes last, after both bars have been shown or hidden, so that the final frames reflect the
    // options and the current status bar.
    browser->rePositionViews();
    return browser;
  }

  lumora::LogCapture log;
};

TEST_F(InAppBrowserLayout, FramesTable) {
  struct Case {
    const char* options;
    const char* screen;
    double statusBar;
    Rect webView, toolbar, label;
    bool toolbarShown, labelShown;
  };
  // The heights add up to the screen's. On the phone, 667 high, the first row is 20 status bar +
  // 582 web view + 21 label + 44 toolbar; without the label the web view grows to 603, without the
  // toolbar to 626, without both to 647. On the notched screen it is 44 + 703 + 21 + 44 = 812. A
  // toolbar on top pushes the web view down by 44 and the label to the bottom edge. Hidden views
  // keep a frame, which is checked too.
  const Case cases[] = {
      {"", "phone", 20, {0, 20, 375, 582}, {0, 623, 375, 44}, {5, 602, 370, 21}, true, true},
      {"location=no", "phone", 20, {0, 20, 375, 603}, {0, 623, 375, 44}, {5, 602, 370, 21}, true, false},
      {"toolbarposition=top", "phone", 20, {0, 64, 375, 582}, {0, 20, 375, 44}, {5, 646, 370, 21}, true, true},
      {"toolbarposition=top,location=no", "phone", 20, {0, 64, 375, 603}, {0, 20, 375, 44}, {5, 646, 370, 21}, true,
       false},
      {"toolbar=no", "phone", 20, {0, 20, 375, 626}, {0, 623, 375, 44}, {5, 646, 370, 21}, false, true},
      {"toolbar=no,location=no", "phone", 20, {0, 20, 375, 647}, {0, 623, 375, 44}, {5, 602, 370, 21}, false, false},
      {"", "phone", 0, {0, 0, 375, 602}, {0, 623, 375, 44}, {5, 602, 370, 21}, true, true},
      {"", "notched", 44, {0, 44, 375, 703}, {0, 768, 375, 44}, {5, 747, 370, 21}, true, true},
      {"toolbarposition=top", "notched", 44, {0, 88, 375, 703}, {0, 44, 375, 44}, {5, 791, 370, 21}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " on " + c.screen + ", status bar " + std::to_string(c.statusBar));
    // Each row builds a new browser, so the state the class shares between instances is cleared
    // first; screen and status bar must be set before shown() has the frames computed.
    LMRWKInAppBrowserViewController::resetSharedState();
    ui::Screen::mainScreen().setProfile(*ui::Screen::profileNamed(c.screen));
    ui::Application::sharedApplication().setStatusBarHeight(c.statusBar);
    auto browser = shown(c.options);
    EXPECT_EQ(browser->webView()->frame(), c.webView) << ui::toString(browser->webView()->frame());
    EXPECT_EQ(browser->toolbar()->frame(), c.toolbar) << ui::toString(browser->toolbar()->frame());
    EXPECT_EQ(browser->addressLabel()->frame(), c.label) << ui::toString(browser->addressLabel()->frame());
    EXPECT_EQ(!browser->toolbar()->hidden(), c.toolbarShown);
    EXPECT_EQ(!browser->addressLabel()->hidden(), c.labelShown);
  }
}

// The web view's bottom edge stays at 602 while its top follows the status bar: 20 + 582, then 40
// + 562, then 20 + 582 again. Taking the bar off the current height at each call would shrink the
// view every time.
TEST_F(InAppBrowserLayout, RepositioningKeepsTheHeightAcrossStatusBarChanges) {
  ui::Application::sharedApplication().setStatusBarHeight(20);
  auto browser = shown("");
  EXPECT_TRUE(log.contains("Setting the WebView's frame to {{0, 20}, {375, 582}}"));
  browser->rePositionViews();  // again at the same height: nothing shrinks
  EXPECT_EQ(browser->webView()->frame(), Rect(0, 20, 375, 582));
  ui::Application::sharedApplication().setStatusBarHeight(40);  // a call bar
  browser->rePositionViews();
  EXPECT_EQ(browser->webView()->frame(), Rect(0, 40, 375, 562));
  ui::Application::sharedApplication().setStatusBarHeight(20);
  browser->rePositionViews();
  EXPECT_EQ(browser->webView()->frame(), Rect(0, 20, 375, 582));
}

TEST_F(InAppBrowserLayout, ToolbarItemsAndTheCloseButtonsPlace) {
  struct Case {
    const char* options;
    std::vector<std::string> titles;  // spaces as "|" (flexible) and "_" (fixed)
    std::size_t closeIndex;
  };
  // lefttoright moves the close button from the first place to the last, so its index then depends
  // on the number of items: 4 with the navigation buttons, 1 without.
  const Case cases[] = {
      {"", {"Done", "|", "\u25C4", "_", "\u25BA"}, 0},
      {"lefttoright=yes", {"\u25C4", "_", "\u25BA", "|", "Done"}, 4},
      {"hidenavigationbuttons=yes", {"Done", "|"}, 0},
      {"hidenavigationbuttons=yes,lefttoright=yes", {"|", "Done"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    auto options = LMRInAppBrowserOptions::parseOptions(c.options);
    auto browser = LMRWKInAppBrowserViewController::initWithBrowserOptions(options, lumora::Value::object());
    std::vector<std::string> titles;
    for (const auto& item : browser->toolbar()->items()) {
      auto system = item->system();
      // Spaces are told apart by their system item, and each kind gets its own mark, so the whole
      // toolbar can be compared as one list.
      titles.push_back(system == ui::BarButtonSystemItem::FlexibleSpace ? "|"
                       : system == ui::BarButtonSystemItem::FixedSpace  ? "_"
                                                                        : item->displayTitle());
    }
    EXPECT_EQ(titles, c.titles);
    // The index the plugin computes replaces the close button and nothing else.
    browser->setCloseButtonTitle("Close", "#FF0000", c.closeIndex);
    const auto& items = browser->toolbar()->items();
    // An unchanged count means the button was replaced and not inserted; it also has to hold
    // before items is indexed.
    ASSERT_EQ(items.size(), c.titles.size());
    EXPECT_EQ(items[c.closeIndex], browser->closeButton());
    EXPECT_EQ(items[c.closeIndex]->displayTitle(), "Close");
    EXPECT_EQ(items[c.closeIndex]->tintColor(), (ui::Color{1, 0, 0, 1}));
  }
  // Without a caption the Done button comes back, in the default blue.
  auto browser = LMRWKInAppBrowserViewController::initWithBrowserOptions({}, lumora::Value::object());
  browser->setCloseButtonTitle(std::nullopt, std::nullopt, 0);
  EXPECT_EQ(browser->closeButton()->system(), ui::BarButtonSystemItem::Done);
  EXPECT_EQ(browser->closeButton()->tintColor(), (ui::Color{60 / 255.0, 136 / 255.0, 230 / 255.0, 1}));
}

TEST_F(InAppBrowserLayout, ColoursFromHexText) {
  using C = ui::Color;
  EXPECT_EQ(LMRWKInAppBrowserViewController::colorFromHexString("#3C88E6"), (C{60 / 255.0, 136 / 255.0, 230 / 255.0, 1}));
  // The digits are read as one number, not doubled as in CSS: FFF is 0x000FFF, so red is 0, green
  // 0x0F = 15 and blue 0xFF = 255.
  EXPECT_EQ(LMRWKInAppBrowserViewController::colorFromHexString("#FFF"), (C{0, 15 / 255.0, 1, 1}));
  // Missing digits and non-hex digits both read as 0, which gives opaque black rather than an
  // error.
  EXPECT_EQ(LMRWKInAppBrowserViewController::colorFromHexString("#"), (C{0, 0, 0, 1}));
  EXPECT_EQ(LMRWKInAppBrowserViewController::colorFromHexString("#zz"), (C{0, 0, 0, 1}));
}

TEST_F(InAppBrowserLayout, StatusBarStyleAndOrientationWithoutDelegate) {
  // The style comes from the settings in the second argument, not from the option text. With no
  // delegate set, portrait and autorotation are the browser's own answers.
  auto browser = LMRWKInAppBrowserViewController::initWithBrowserOptions({}, {{"inappbrowserstatusbarstyle", "lightcontent"}});
  EXPECT_EQ(browser->preferredStatusBarStyle(), ui::StatusBarStyle::LightContent);
  EXPECT_EQ(browser->supportedInterfaceOrientations(), ui::InterfaceOrientationMaskPortrait);
  EXPECT_TRUE(browser->shouldAutorotate());
}

}  // namespace
