// The status bar plugin's rules as functions of their inputs: web view frames,
// strip frames, colours, style names and version comparison.
#include <gtest/gtest.h>

#include "plugins/statusbar/LMRStatusBar.h"

using lumora::ui::Color;
using lumora::ui::InterfaceOrientation;
using lumora::ui::Rect;
using lumora::ui::StatusBarStyle;

namespace {

TEST(StatusBarRules, WebViewFrame) {
  const Rect phone(0, 0, 375, 667);
  const Rect notched(0, 0, 375, 812);
  struct Case {
    const char* what;
    Rect window;
    double height, inset;
    bool overlays, below11;
    double top;
  };
  const Case cases[] = {
      // Without overlay the web view starts below the status bar, whatever its height.
      {"off, hidden", phone, 0, 0, false, false, 0},
      {"off, 20", phone, 20, 20, false, false, 20},
      {"off, 40 (call bar)", phone, 40, 40, false, false, 40},
      {"off, notched 44", notched, 44, 44, false, false, 44},
      {"off, system below 11", phone, 20, 20, false, true, 20},
      // With overlay it starts at the top...
      {"on, hidden", phone, 0, 0, true, false, 0},
      {"on, 20", phone, 20, 20, true, false, 0},
      {"on, notched 44", notched, 44, 44, true, false, 0},
      {"on, notched hidden (inset above bar)", notched, 0, 44, true, false, 0},
      {"on, no inset", phone, 20, 0, true, false, 0},
      // ...except under a double-height status bar, which pushes it down by 20.
      {"on, 40 (call bar)", phone, 40, 40, true, false, 20},
      {"on, bar taller than inset", phone, 64, 44, true, false, 20},
      {"on, inset taller than bar", phone, 20, 44, true, false, 0},
      // Systems below 11 know no safe area: everything above 20 points.
      {"on, below 11, hidden", phone, 0, 0, true, true, 0},
      {"on, below 11, 20", phone, 20, 0, true, true, 0},
      {"on, below 11, 40", phone, 40, 0, true, true, 20},
      {"on, below 11, 10", phone, 10, 0, true, true, 0},
      // The window's origin and width carry over.
      {"offset window", Rect(5, 7, 300, 500), 20, 20, false, false, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rect frame = LMRStatusBar::webViewFrame(c.window, c.height, c.inset, c.overlays, c.below11);
    EXPECT_EQ(frame, Rect(c.window.minX(), c.top, c.window.width(), c.window.height() - c.top))
        << lumora::ui::toString(frame);
  }
}

TEST(StatusBarRules, StripFrameMovesToTheTopOnlyUpsideDownAtTheBottom) {
  const Rect bottom(0, 647, 375, 20);
  EXPECT_EQ(LMRStatusBar::backgroundViewFrame(bottom, InterfaceOrientation::PortraitUpsideDown, 667),
            Rect(0, 0, 375, 20));
  EXPECT_EQ(LMRStatusBar::backgroundViewFrame(bottom, InterfaceOrientation::Portrait, 667), bottom);
  EXPECT_EQ(LMRStatusBar::backgroundViewFrame(Rect(0, 0, 375, 20), InterfaceOrientation::PortraitUpsideDown, 667),
            Rect(0, 0, 375, 20));
}

TEST(StatusBarRules, HexColours) {
  auto rgb = [](int r, int g, int b) { return Color{r / 255.0, g / 255.0, b / 255.0, 1}; };
  struct Case {
    const char* text;
    bool checkLength;
    std::optional<Color> color;
  };
  const Case cases[] = {
      {"#FF0000", true, rgb(255, 0, 0)},
      {"#123456", true, rgb(0x12, 0x34, 0x56)},
      {"#00ff00", true, rgb(0, 255, 0)},
      {"#80FF0000", true, rgb(255, 0, 0)},  // eight digits: the first two are dropped
      {"#FFF", true, std::nullopt},         // too short for the action
      {"#FFFFFF", false, rgb(255, 255, 255)},
      {"#FFF", false, rgb(0, 0x0F, 0xFF)},  // the preference has no length test: one number 0xFFF
      {"FF00000", true, std::nullopt},      // no hash sign
      {"", false, std::nullopt},
      {"#", false, rgb(0, 0, 0)},  // no number to read: 0, black
      {"#zzzzzz", true, rgb(0, 0, 0)},
      {"#0x00FF00", true, rgb(0, 255, 0)},
      {"#336699 trailing", true, rgb(0x33, 0x66, 0x99)},  // the number ends at the first non-digit
      {"#FFFFFFFFFF00", true, rgb(255, 255, 255)},        // too large: the largest number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LMRStatusBar::colorFromHexString(c.text, c.checkLength), c.color);
  }
}

TEST(StatusBarRules, NamedColoursAreThePlatformClassColours) {
  EXPECT_EQ(LMRStatusBar::colorByName("red"), (Color{1, 0, 0, 1}));
  EXPECT_EQ(LMRStatusBar::colorByName("black"), Color::black());
  EXPECT_EQ(LMRStatusBar::colorByName("clear"), Color::clear());
  EXPECT_EQ(LMRStatusBar::colorByName("darkGray"), (Color{1.0 / 3, 1.0 / 3, 1.0 / 3, 1}));
  for (const char* unknown : {"Red", "bogus", "", "redColor"}) {
    EXPECT_EQ(LMRStatusBar::colorByName(unknown), std::nullopt) << unknown;
  }
}

TEST(StatusBarRules, StyleNamesInAnyCase) {
  struct Case {
    const char* name;
    std::optional<StatusBarStyle> style;
  };
  const Case cases[] = {
      {"default", StatusBarStyle::DarkContent},   {"Default", StatusBarStyle::DarkContent},
      {"lightcontent", StatusBarStyle::LightContent}, {"LightContent", StatusBarStyle::LightContent},
      {"BLACKTRANSLUCENT", StatusBarStyle::LightContent}, {"blackopaque", StatusBarStyle::LightContent},
      {"darkcontent", std::nullopt},              {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LMRStatusBar::styleNamed(c.name), c.style) << c.name;
  }
}

TEST(StatusBarRules, VersionsCompareNumerically) {
  EXPECT_LT(LMRStatusBar::compareVersions("9.3", "11.0"), 0);
  EXPECT_LT(LMRStatusBar::compareVersions("10.3.4", "11.0"), 0);
  EXPECT_EQ(LMRStatusBar::compareVersions("11", "11.0"), 0);
  EXPECT_GT(LMRStatusBar::compareVersions("11.0.1", "11.0"), 0);
  EXPECT_GT(LMRStatusBar::compareVersions("17.0", "11.0"), 0);
  EXPECT_GT(LMRStatusBar::compareVersions("100", "11.0"), 0);
}

}  // namespace
