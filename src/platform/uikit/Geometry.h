// Points, sizes, rectangles, insets and colours of the window model (in points).
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::ui {

// Comparison is exact on the doubles, here and in the other types below, with no tolerance for
// rounding.
struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;
  Size size;
  Rect() = default;
  // Lets callers write {x, y, width, height} in one flat list, as the device does for its frames.
  // Negative sizes are stored as given.
  Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
  double minX() const { return origin.x; }
  double minY() const { return origin.y; }
  double maxX() const { return origin.x + size.width; }
  double maxY() const { return origin.y + size.height; }
  double midX() const { return origin.x + size.width / 2; }
  double midY() const { return origin.y + size.height / 2; }
  double width() const { return size.width; }
  double height() const { return size.height; }
  // A zero or negative side is enough, so a default Rect is empty.
  bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
  // The left and top edges belong to the rectangle, the right and bottom ones do not. With {0, 0,
  // 100, 50}, x = 0 is inside and x = 100 is outside, so a point on the shared edge of two
  // adjoining rectangles falls in just one of them.
  bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
  bool operator==(const Rect&) const = default;
};

struct EdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const EdgeInsets&) const = default;
};

// A colour with components from 0 to 1.
struct Color {
  // The default is opaque black, so code that fills in only red, green and blue gets a visible
  // colour.
  double red = 0, green = 0, blue = 0, alpha = 1;
  bool operator==(const Color&) const = default;

  static Color black() { return {0, 0, 0, 1}; }
  static Color white() { return {1, 1, 1, 1}; }
  // Black with alpha 0, which differs from black() in the comparison.
  static Color clear() { return {0, 0, 0, 0}; }
  // The system background colour of the light appearance.
  static Color systemBackground() { return white(); }

  // The class colours by their method name ("redColor", "clearColor"...); nothing
  // for other names.
  static std::optional<Color> named(std::string_view name) {
    struct Entry {
      std::string_view name;
      Color color;
    };
    // Built once, on the first call, and shared by later ones; the result is a copy.
    static const Entry entries[] = {
        {"blackColor", {0, 0, 0, 1}},          {"darkGrayColor", {1.0 / 3, 1.0 / 3, 1.0 / 3, 1}},
        {"lightGrayColor", {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}}, {"whiteColor", {1, 1, 1, 1}},
        {"grayColor", {0.5, 0.5, 0.5, 1}},     {"redColor", {1, 0, 0, 1}},
        {"greenColor", {0, 1, 0, 1}},          {"blueColor", {0, 0, 1, 1}},
        {"cyanColor", {0, 1, 1, 1}},           {"yellowColor", {1, 1, 0, 1}},
        {"magentaColor", {1, 0, 1, 1}},        {"orangeColor", {1, 0.5, 0, 1}},
        {"purpleColor", {0.5, 0, 0.5, 1}},     {"brownColor", {0.6, 0.4, 0.2, 1}},
        {"clearColor", {0, 0, 0, 0}},
    };
    for (const auto& e : entries) {
      if (e.name == name) return e.color;
    }
    return std::nullopt;
  }
};

// "{{x, y}, {width, height}}", the usual text form of a rectangle.
inline std::string toString(const Rect& r) {
  auto num = [](double v) {
    char buf[32];
    // %g keeps six significant digits and drops trailing zeros: 375.0 gives "375" and 1234567
    // gives "1.23457e+06". The text is therefore not an exact copy of the values. The longest
    // result fits easily in the buffer.
    std::snprintf(buf, sizeof buf, "%g", v);
    return std::string(buf);
  };
  return "{{" + num(r.origin.x) + ", " + num(r.origin.y) + "}, {" + num(r.size.width) + ", " +
         num(r.size.height) + "}}";
}

}  // namespace lumora::ui
