/*
 * Stores preferences under lower-cased keys and converts them to booleans, numbers or text on the
 * way out. The typed look-ups go through lumoraSettingForKey and single writes through
 * setLumoraSetting, so both sides fold the key alike. LMRSettingsStore never edits a dictionary it
 * has published: it prepares another one and swaps the pointer under its mutex, so earlier
 * snapshots keep their content.
 */
#include "bridge/LMRSettings.h"

#include <glib.h>

#include <cfloat>
#include <charconv>
#include <cmath>

#include "platform/foundation/Log.h"

namespace {

// Unlike isspace, this does not depend on the C locale and accepts negative char values.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A double narrowed to single precision with IEEE rounding, without the undefined
// behaviour of converting values beyond the float range.
float narrow(double d) {
  // Half a unit in the last place above FLT_MAX: from there on, values round to infinity.
  static const double kOverflow = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
  // The limit itself lies midway between FLT_MAX and the next power of two, and a tie rounds to
  // infinity, hence >= here. Values between FLT_MAX and the limit round down to FLT_MAX. NaN fails
  // all four comparisons and reaches the cast unchanged.
  if (d >= kOverflow) return HUGE_VALF;
  if (d <= -kOverflow) return -HUGE_VALF;
  if (d > FLT_MAX) return FLT_MAX;
  if (d < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(d);
}

// The leading decimal number of `text` after white space ([sign] digits [. digits]
// [exponent]), in single precision; 0 when the text does not begin with one.
float leadingFloat(std::string_view text) {
  // For " -12.5e3px" the sign is taken off first, digits counts 3, number becomes "12.5e3", and
  // the result is -12500.
  std::size_t i = 0, n = text.size();
  while (i < n && isSpace(text[i])) ++i;
  bool negative = false;
  // The sign is consumed here because std::from_chars rejects a leading plus.
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::size_t start = i;
  std::size_t digits = 0;
  while (i < n && isDigit(text[i])) ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && isDigit(text[i])) ++i, ++digits;
  }
  // Digits on both sides of the point are counted together, so ".5" and "5." are numbers while "."
  // and "-" give 0.
  if (digits == 0) return 0.0f;
  // An exponent belongs to the number only when a digit follows it: "2em" reads as 2 and "1e+" as
  // 1.
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < n && isDigit(text[j])) {
      while (j < n && isDigit(text[j])) ++j;
      i = j;
    }
  }
  std::string_view number = text.substr(start, i - start);
  float value = 0.0f;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a float: let a double decide which.
    value = narrow(g_ascii_strtod(std::string(number).c_str(), nullptr));
  } else if (ec != std::errc()) {
    value = 0.0f;
  }
  return negative ? -value : value;
}

}  // namespace

std::string lmr_lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back(asciiLower(text[i]));
      ++i;
      continue;
    }
    gunichar c = g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
    // Only one byte is skipped, so decoding resumes right after it and valid text behind a bad
    // byte is still lower-cased.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out.push_back(text[i]);  // not UTF-8: keep the byte
      ++i;
      continue;
    }
    const char* next = g_utf8_next_char(text.data() + i);
    i = static_cast<std::size_t>(next - text.data());
    // g_unichar_to_utf8 writes no terminator, so the returned length is needed. It can differ from
    // the input's: the three-byte Kelvin sign becomes a one-byte k.
    char buffer[6];
    int length = g_unichar_to_utf8(g_unichar_tolower(c), buffer);
    out.append(buffer, static_cast<std::size_t>(length));
  }
  return out;
}

bool lmr_textBoolValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  if (i == text.size()) return false;
  char c = text[i];
  // Only the first character counts: "12" is true, while "on" and "07" are false.
  return c == 'y' || c == 'Y' || c == 't' || c == 'T' || (c >= '1' && c <= '9');
}

bool lmr_boolValue(const lumora::Value& value) {
  if (value.is_string()) return lmr_textBoolValue(value.get_ref<const std::string&>());
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  return false;
}

std::optional<lumora::Value> lumoraSettingForKey(const lumora::Value& settings,
                                                 std::string_view key) {
  if (!settings.is_object()) return std::nullopt;
  auto it = settings.find(lmr_lowercase(key));
  if (it == settings.end()) return std::nullopt;
  // Returns a copy, which stays valid after the settings change or the snapshot is dropped.
  return *it;
}

bool lumoraBoolSettingForKey(const lumora::Value& settings, std::string_view key,
                             bool defaultValue) {
  auto value = lumoraSettingForKey(settings, key);
  if (!value) {
    lumora::logf("The preference key \"{}\" is not defined and will default to \"{}\"", key,
                 defaultValue ? "TRUE" : "FALSE");
    return defaultValue;
  }
  if (value->is_string()) {
    std::string text = lmr_lowercase(value->get_ref<const std::string&>());
    // The whole text must match and nothing is trimmed, so " true" and "yes" give the default,
    // unlike in lmr_textBoolValue.
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    return defaultValue;
  }
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) {
    double number = value->get<double>();
    if (number == 1.0) return true;
    if (number == 0.0) return false;
  }
  return defaultValue;
}

double lumoraFloatSettingForKey(const lumora::Value& settings, std::string_view key,
                                double defaultValue) {
  auto value = lumoraSettingForKey(settings, key);
  if (!value) return defaultValue;
  // A text without a number gives 0 here, not the default.
  if (value->is_string()) return leadingFloat(value->get_ref<const std::string&>());
  if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
  // Narrowing makes a stored number 0.1 come back as the same value as the text "0.1", about
  // 0.100000001.
  if (value->is_number()) return narrow(value->get<double>());
  return defaultValue;
}

std::optional<std::string> lumoraStringSettingForKey(const lumora::Value& settings, std::string_view key,
                                                     LMRStringSetting rule) {
  auto value = lumoraSettingForKey(settings, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) {
    if (rule == LMRStringSetting::AnyValue) return value->dump();
    return std::nullopt;
  }
  if (rule == LMRStringSetting::NonEmptyText && value->get_ref<const std::string&>().empty()) return std::nullopt;
  return value->get<std::string>();
}

void setLumoraSetting(lumora::Value& settings, lumora::Value value, std::string_view key) {
  if (settings.is_null()) settings = lumora::Value::object();
  if (!settings.is_object()) return;
  settings[lmr_lowercase(key)] = std::move(value);
}

const lumora::Value& LMRSettingsSnapshot::dictionary() const {
  static const lumora::Value kNone;
  return value_ ? *value_ : kNone;
}

LMRSettingsSnapshot LMRSettingsStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return LMRSettingsSnapshot(current_);
}

// The keys are stored as given, so they must already be lower-cased for the look-ups to find them.
void LMRSettingsStore::replace(lumora::Value settings) {
  auto next = std::make_shared<const lumora::Value>(std::move(settings));
  std::lock_guard lock(mutex_);
  current_ = std::move(next);
}

void LMRSettingsStore::set(std::string_view key, lumora::Value value) {
  // The lock covers the copy as well as the swap; otherwise two writers could start from the same
  // dictionary and one change would be lost.
  std::lock_guard lock(mutex_);
  auto next = std::make_shared<lumora::Value>(*current_);
  setLumoraSetting(*next, std::move(value), key);
  current_ = std::move(next);
}
