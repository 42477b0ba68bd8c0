// Colours an app names in its asset catalogue: `Assets.xcassets/<Name>.colorset/
// Contents.json` inside the app's bundle, the form in which such apps ship them.
// The entry for the light (any) appearance is used; components may be written as
// fractions ("0.478"), 8-bit numbers ("122") or 8-bit hexadecimal ("0x7A").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/uikit/Geometry.h"

namespace lumora::ui {

// The colour named `name` in the catalogue of the bundle at `bundlePath`; nothing when
// the bundle has no such colour or its file does not say one.
std::optional<Color> assetColorNamed(const std::string& bundlePath, std::string_view name);

// The same, in the main bundle.
std::optional<Color> assetColorNamed(std::string_view name);

}  // namespace lumora::ui
