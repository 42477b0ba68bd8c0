/*
 * Looks up a named colour by reading its JSON file in the catalogue and turning the written
 * components into fractions of 1. The lookup by path checks the name, parses the file and walks
 * its entries; colorOf assembles one entry, and component converts one value of it. A missing file
 * or one of an unexpected shape gives an empty result instead of an error.
 */
#include "platform/uikit/AssetColor.h"

#include <charconv>
#include <cstdlib>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileData.h"
#include "platform/foundation/Value.h"

namespace lumora::ui {

namespace {

// One component as a fraction of 1; nothing when it is not one of the written forms.
std::optional<double> component(const Value& value) {
  if (value.is_number()) {
    // A JSON number does not show which scale was meant, so its size decides: 122 becomes 122 /
    // 255, about 0.478, while 1 stays 1 and means full.
    double n = value.get<double>();
    return n > 1 ? n / 255 : n;
  }
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) {
    unsigned n = 0;
    // from_chars takes no "0x" prefix, so parsing starts after it. A bare "0x" then has no digits
    // and fails, and the test of end refuses trailing text as in "0x7Ag".
    auto [end, error] = std::from_chars(text.data() + 2, text.data() + text.size(), n, 16);
    if (error != std::errc() || end != text.data() + text.size() || n > 255) return std::nullopt;
    return n / 255.0;
  }
  char* end = nullptr;
  double n = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || n < 0) return std::nullopt;
  // The dot chooses the scale: "1.0" is full, but "1" is 1 / 255. "256" and "1.5" are out of range
  // for their scales and refused.
  if (text.find('.') == std::string::npos) return n <= 255 ? std::optional(n / 255) : std::nullopt;
  return n <= 1 ? std::optional(n) : std::nullopt;
}

std::optional<Color> colorOf(const Value& entry) {
  auto color = entry.find("color");
  if (color == entry.end() || !color->is_object()) return std::nullopt;
  auto components = color->find("components");
  if (components == color->end() || !components->is_object()) return std::nullopt;
  // Starts with alpha 1, which stays when the entry leaves alpha out; an alpha that is present but
  // unreadable still fails the entry.
  Color result;
  for (auto [key, target] : {std::pair{"red", &result.red}, std::pair{"green", &result.green},
                             std::pair{"blue", &result.blue}, std::pair{"alpha", &result.alpha}}) {
    auto found = components->find(key);
    if (found == components->end()) {
      if (std::string_view(key) == "alpha") continue;  // opaque when not said
      return std::nullopt;
    }
    auto value = component(*found);
    if (!value) return std::nullopt;
    *target = *value;
  }
  return result;
}

}  // namespace

std::optional<Color> assetColorNamed(const std::string& bundlePath, std::string_view name) {
  // A name is one path segment: nothing that leaves the catalogue.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return std::nullopt;
  auto file = FileData::read(bundlePath + "/Assets.xcassets/" + std::string(name) + ".colorset/Contents.json");
  if (!file) return std::nullopt;
  auto contents = parseJson(file->bytes(), false);
  if (!contents || !contents->is_object()) return std::nullopt;
  auto colors = contents->find("colors");
  if (colors == contents->end() || !colors->is_array()) return std::nullopt;
  // The light appearance: the first entry that names no appearance.
  for (const auto& entry : *colors) {
    if (!entry.is_object() || entry.contains("appearances")) continue;
    // An entry without a readable colour is passed over, so a later one can still answer.
    if (auto color = colorOf(entry)) return color;
  }
  return std::nullopt;
}

std::optional<Color> assetColorNamed(std::string_view name) {
  auto bundle = Bundle::mainBundle();
  return bundle ? assetColorNamed(bundle->bundlePath(), name) : std::nullopt;
}

}  // namespace lumora::ui
