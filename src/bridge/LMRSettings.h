// Settings: the dictionary of preferences read from the configuration file,
// keyed by lower-cased preference name, and its typed look-ups. Keys are given
// in any case; values read from the file are texts, but anyone may store other
// values with setLumoraSetting.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

// Lower-cases `text` the same way in every locale (simple Unicode case mapping;
// bytes that are not valid UTF-8 are lower-cased as ASCII). Used for every
// settings key, service name and config attribute that is compared without case.
std::string lmr_lowercase(std::string_view text);

// The platform's text-to-boolean rule: true when the text, after leading white
// space, begins with y, Y, t, T or a digit 1 to 9; false otherwise.
bool lmr_textBoolValue(std::string_view text);
// The same rule for a raw settings value: texts as above, booleans as themselves,
// numbers true when not zero, anything else false.
bool lmr_boolValue(const lumora::Value& value);

// The value stored under the lower-cased key, or nothing (also when `settings`
// is not a dictionary).
std::optional<lumora::Value> lumoraSettingForKey(const lumora::Value& settings,
                                                 std::string_view key);

// The value as a boolean: texts "true"/"1" and "false"/"0" in any case, and
// numbers (booleans included) equal to 1 or 0; anything else gives the default.
// An absent key logs
//   The preference key "<key>" is not defined and will default to "TRUE|FALSE"
// and gives the default.
bool lumoraBoolSettingForKey(const lumora::Value& settings, std::string_view key,
                             bool defaultValue);

// The value as a single-precision number widened to double: a text gives its
// leading decimal number (after leading white space), 0 when it has none; a
// number gives itself (a boolean 1 or 0). An absent key, or a value that is
// neither text nor number, gives the default.
double lumoraFloatSettingForKey(const lumora::Value& settings, std::string_view key,
                                double defaultValue);

// Which values lumoraStringSettingForKey takes as text.
enum class LMRStringSetting {
  // Text values, the empty text included; values of other kinds count as absent.
  Text,
  // Text values; the empty text and values of other kinds count as absent.
  NonEmptyText,
  // Any value but null: texts as they are, other kinds as their JSON text.
  AnyValue,
};

// The value under the lower-cased key as text by `rule`, or nothing when it is
// absent (or counts as absent by the rule).
std::optional<std::string> lumoraStringSettingForKey(const lumora::Value& settings, std::string_view key,
                                                     LMRStringSetting rule = LMRStringSetting::Text);

// Stores `value` under the lower-cased key. A null `settings` becomes a
// dictionary first; any other non-dictionary is left alone.
void setLumoraSetting(lumora::Value& settings, lumora::Value value, std::string_view key);

// A view controller's settings as one shared, immutable dictionary: what a reader
// holds never changes under it, so it is safe to read from any thread, and taking
// it copies no dictionary. Converts to the dictionary for the look-ups above:
//   bool on = lumoraBoolSettingForKey(delegate->settings(), "Key", false);
class LMRSettingsSnapshot {
 public:
  LMRSettingsSnapshot() = default;
  explicit LMRSettingsSnapshot(std::shared_ptr<const lumora::Value> value) : value_(std::move(value)) {}
  // The dictionary; null when there is none (the view controller is gone).
  const lumora::Value& dictionary() const;
  operator const lumora::Value&() const { return dictionary(); }  // NOLINT: implicit by design
  // Read-only access as on the dictionary itself.
  template <typename Key, typename Default>
  auto value(const Key& key, const Default& fallback) const {
    return dictionary().value(key, fallback);
  }
  const lumora::Value& operator[](const std::string& key) const { return dictionary().at(key); }
  bool is_null() const { return dictionary().is_null(); }

 private:
  std::shared_ptr<const lumora::Value> value_;
};

// The one settings object of a view controller, shared with its engine and plugins.
// Writers replace the dictionary under a lock (copy on write); readers take a snapshot.
class LMRSettingsStore {
 public:
  LMRSettingsStore() : current_(std::make_shared<const lumora::Value>(lumora::Value::object())) {}

  LMRSettingsSnapshot snapshot() const;
  // Replaces every setting.
  void replace(lumora::Value settings);
  // Stores `value` under the lower-cased `key`.
  void set(std::string_view key, lumora::Value value);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const lumora::Value> current_;
};
