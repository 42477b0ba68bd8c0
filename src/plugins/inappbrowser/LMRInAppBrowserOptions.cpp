/*
 * Turns the option text into a filled LMRInAppBrowserOptions. The text is cut at commas and each
 * piece at its equals signs; the lower-cased key then looks up a member pointer in one fixed
 * table, and the type of that pointer decides how the value is stored. Nothing is reported back: a
 * piece that cannot be used leaves the default, or an earlier pair's value, in place.
 */
#include "plugins/inappbrowser/LMRInAppBrowserOptions.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <variant>
#include <vector>

#include "bridge/LMRSettings.h"

namespace {

// Returns at least one part: empty text gives one empty part, and a separator at the end gives an
// empty last part. The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// A decimal number as people write one: digits with an optional sign and fraction
// ("12", "-1.5", "3.", ".5"); nothing else, not even white space.
std::optional<double> number(const std::string& text) {
  std::size_t at = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  auto digits = [&] {
    std::size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at - from;
  };
  std::size_t whole = digits();
  std::size_t fraction = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    fraction = digits();
  }
  // The whole text must be used up and hold at least one digit, so "-", "." and "1e5" (the scan
  // stops at the "e") are refused.
  if (at != text.size() || (whole == 0 && fraction == 0)) return std::nullopt;
  return std::strtod(text.c_str(), nullptr);
}

using BoolField = bool LMRInAppBrowserOptions::*;
using TextField = std::string LMRInAppBrowserOptions::*;
using OptionalTextField = std::optional<std::string> LMRInAppBrowserOptions::*;
// beforeload is text that also takes yes/no and numbers.
struct Beforeload {};
using Field = std::variant<BoolField, TextField, OptionalTextField, Beforeload>;

// Built on the first call and shared afterwards. A new option needs its member and a row here,
// with the key in lower case, since parseOptions lower-cases before the lookup.
const std::map<std::string, Field, std::less<>>& fields() {
  using O = LMRInAppBrowserOptions;
  static const std::map<std::string, Field, std::less<>> table = {
      {"location", &O::location},
      {"toolbar", &O::toolbar},
      {"toolbarposition", &O::toolbarposition},
      {"closebuttoncaption", &O::closebuttoncaption},
      {"closebuttoncolor", &O::closebuttoncolor},
      {"lefttoright", &O::lefttoright},
      {"toolbarcolor", &O::toolbarcolor},
      {"toolbartranslucent", &O::toolbartranslucent},
      {"hidenavigationbuttons", &O::hidenavigationbuttons},
      {"navigationbuttoncolor", &O::navigationbuttoncolor},
      {"cleardata", &O::cleardata},
      {"clearcache", &O::clearcache},
      {"clearsessioncache", &O::clearsessioncache},
      {"hidespinner", &O::hidespinner},
      {"presentationstyle", &O::presentationstyle},
      {"transitionstyle", &O::transitionstyle},
      {"enableviewportscale", &O::enableviewportscale},
      {"mediaplaybackrequiresuseraction", &O::mediaplaybackrequiresuseraction},
      {"allowinlinemediaplayback", &O::allowinlinemediaplayback},
      {"hidden", &O::hidden},
      {"disallowoverscroll", &O::disallowoverscroll},
      {"beforeload", Beforeload{}},
  };
  return table;
}

}  // namespace

LMRInAppBrowserOptions LMRInAppBrowserOptions::parseOptions(std::string_view options) {
  LMRInAppBrowserOptions result;
  for (std::string_view pair : split(options, ',')) {
    auto parts = split(pair, '=');
    // "a=b=c" gives three parts and a bare "hidden" gives one, so both are skipped;
    // "toolbarcolor=" gives two and stores an empty text.
    if (parts.size() != 2) continue;
    const std::string key = lmr_lowercase(parts[0]);
    const std::string value(parts[1]);
    const std::string lower = lmr_lowercase(value);
    auto field = fields().find(key);
    if (field == fields().end()) continue;

    // What the value reads as: a number, yes/no, or text.
    std::optional<bool> flag;
    if (auto n = number(lower)) {
      // "0" and "-0.0" read as false, "0.5" as true.
      flag = *n != 0;
    } else if (lower == "yes" || lower == "no") {
      flag = lower == "yes";
    }
    std::visit(
        [&](auto member) {
          using M = decltype(member);
          if constexpr (std::is_same_v<M, BoolField>) {
            if (flag) result.*member = *flag;  // other text leaves the option as it was
          } else if constexpr (std::is_same_v<M, TextField> || std::is_same_v<M, OptionalTextField>) {
            result.*member = value;
          } else {
            // Only text chooses a mode; any yes/no or number (no and 0 included) asks
            // for every top-level load, as "yes" does.
            result.beforeload = flag ? "yes" : value;
          }
        },
        field->second);
  }
  return result;
}
