// Named colours from an app's asset catalogue.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/uikit/AssetColor.h"
#include "support/TempDir.h"

namespace {

using lumora::ui::Color;

// Writes a colour set file for each case that has contents, then looks each one up by name and
// compares the four channels. Three written forms must land on the same 0 to 1 scale: "0.500" is
// taken as it is, "51" is 51/255 = 0.2, and "0x33" is also 51, so 0.2 again. The hex case gives no
// alpha and expects 1.
TEST(AssetColor, ReadsTheLightEntryInEveryWrittenForm) {
  struct Case {
    const char* name;
    const char* contents;  // nullptr: no file
    // nullopt means the lookup must give no colour: a component is missing, the JSON does not
    // parse, a value lies above 1, or there is no file.
    std::optional<Color> expected;
  } cases[] = {
      {"Fractions",
       R"({"colors":[{"idiom":"universal","color":{"color-space":"srgb","components":{"red":"0.000","green":"0.500","blue":"1.000","alpha":"0.250"}}}],"info":{"version":1}})",
       Color{0, 0.5, 1, 0.25}},
      {"EightBit", R"({"colors":[{"idiom":"universal","color":{"components":{"red":"255","green":"0","blue":"51","alpha":"1.000"}}}]})",
       Color{1, 0, 0.2, 1}},
      {"Hex", R"({"colors":[{"idiom":"universal","color":{"components":{"red":"0xFF","green":"0x33","blue":"0x00"}}}]})",
       Color{1, 0.2, 0, 1}},
      // The dark entry comes first in the file; the light one is used.
      {"DarkFirst",
       R"({"colors":[{"appearances":[{"appearance":"luminosity","value":"dark"}],"idiom":"universal","color":{"components":{"red":"0","green":"0","blue":"0"}}},
                     {"idiom":"universal","color":{"components":{"red":"1.0","green":"1.0","blue":"1.0"}}}]})",
       Color{1, 1, 1, 1}},
      {"Broken", R"({"colors":[{"color":{"components":{"red":"1.0"}}}]})", std::nullopt},
      {"NotJson", "{colors", std::nullopt},
      {"OutOfRange", R"({"colors":[{"color":{"components":{"red":"2.5","green":"0","blue":"0"}}}]})", std::nullopt},
      {"Missing", nullptr, std::nullopt},
  };
  lumora::test::TempDir bundle;
  for (const auto& c : cases) {
    if (c.contents) bundle.write(std::string("Assets.xcassets/") + c.name + ".colorset/Contents.json", c.contents);
  }
  for (const auto& c : cases) {
    auto color = lumora::ui::assetColorNamed(bundle.path(), c.name);
    // Stops the test on a mismatch, so c.expected holds a value wherever it is dereferenced below.
    ASSERT_EQ(color.has_value(), c.expected.has_value()) << c.name;
    if (!color) continue;
    EXPECT_NEAR(color->red, c.expected->red, 1e-9) << c.name;
    EXPECT_NEAR(color->green, c.expected->green, 1e-9) << c.name;
    EXPECT_NEAR(color->blue, c.expected->blue, 1e-9) << c.name;
    EXPECT_NEAR(color->alpha, c.expected->alpha, 1e-9) << c.name;
  }
  // A name never leaves the catalogue.
  bundle.write("Assets.xcassets/x.colorset/Contents.json", cases[0].contents);
  // Joined as plain text, this path and name would lead back to the valid x.colorset just written,
  // so an empty result cannot come from a missing file.
  EXPECT_FALSE(lumora::ui::assetColorNamed(bundle.path() + "/Assets.xcassets/..", "../Assets.xcassets/x"));
}

}  // namespace
