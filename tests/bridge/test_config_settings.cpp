// The typed look-ups over the settings dictionary and the text-to-boolean rule.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "bridge/LMRSettings.h"
#include "platform/foundation/Log.h"

using lumora::Value;

// Keys are put in lower case both when stored and when looked up, beyond ASCII too: "ÄrgerLevel"
// is stored as "ärgerlevel" and found again as "ÄRGERLEVEL". The original spelling is not kept.
TEST(Settings, KeysAreMatchedWithoutCase) {
  Value settings = Value::object();
  setLumoraSetting(settings, "true", "DisallowOverscroll");
  setLumoraSetting(settings, 42, "ÄrgerLevel");
  EXPECT_EQ(settings, (Value{{"disallowoverscroll", "true"}, {"ärgerlevel", 42}}));
  EXPECT_EQ(lumoraSettingForKey(settings, "disallowoverscroll"), Value("true"));
  EXPECT_EQ(lumoraSettingForKey(settings, "DisallowOverscroll"), Value("true"));
  EXPECT_EQ(lumoraSettingForKey(settings, "ÄRGERLEVEL"), Value(42));
  EXPECT_EQ(lumoraSettingForKey(settings, "missing"), std::nullopt);
  // Null settings act like an empty dictionary in a look-up.
  EXPECT_EQ(lumoraSettingForKey(Value(), "missing"), std::nullopt);

  Value empty;  // null becomes a dictionary on the first store
  setLumoraSetting(empty, Value::array({1}), "List");
  EXPECT_EQ(empty, (Value{{"list", {1}}}));
}

// Text counts when it is true, false, 1 or 0 in whatever case, without trimming; booleans and the
// numbers 1 and 0 count too. Anything else gives the default, so " true" with default false is
// false and -1 with default true is true.
TEST(Settings, BoolLookUp) {
  struct Case {
    Value value;
    bool defaultValue;
    bool expected;
  };
  // Recognised values are paired with the opposite default, so the default cannot pass for a
  // correct result.
  const std::vector<Case> cases = {
      {"TRUE", false, true},   {"True", false, true},  {"1", false, true},
      {"0", true, false},      {"false", true, false}, {"FALSE", true, false},
      {"yes", false, false},   {"yes", true, true},    {" true", false, false},
      {"", true, true},        {true, false, true},    {false, true, false},
      {1, false, true},        {0, true, false},       {1.0, false, true},
      {2, false, false},       {-1, true, true},       {Value::array(), true, true},
      {Value(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump() + (c.defaultValue ? " default true" : " default false"));
    lumora::LogCapture log;
    EXPECT_EQ(lumoraBoolSettingForKey(Value{{"key", c.value}}, "Key", c.defaultValue), c.expected);
    // A value that is present but not understood falls back silently; the message below is for a
    // key that is absent.
    EXPECT_TRUE(log.lines().empty());
  }

  lumora::LogCapture log;
  EXPECT_FALSE(lumoraBoolSettingForKey(Value::object(), "AllowNewWindows", false));
  EXPECT_TRUE(lumoraBoolSettingForKey(Value::object(), "Allow3DTouchLinkPreview", true));
  // The message shows the key as the caller spelled it, not in lower case, and the default that
  // was used.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                R"(The preference key "AllowNewWindows" is not defined and will default to "FALSE")",
                R"(The preference key "Allow3DTouchLinkPreview" is not defined and will default to "TRUE")"}));
}

// Text is read as far as it forms a number, after leading white space: "12.5ms" is 12.5, "2e" is 2
// because no digits follow the e, and "0x10" is 0 because reading stops at the x.
TEST(Settings, FloatLookUp) {
  struct Case {
    Value value;
    double expected;
  };
  // Results pass through single precision. So 0.1 comes back as the float nearest to it, 1e39
  // exceeds the float range and becomes infinity, and 1e-50 is too small and becomes 0.
  const std::vector<Case> cases = {
      {"12.5ms", 12.5},
      {"abc", 0.0},  // text without a number gives 0, not the default
      {"", 0.0},
      {"  \t-3.25", -3.25},
      {"+7", 7.0},
      {".5", 0.5},
      {"1e3x", 1000.0},
      {"2e", 2.0},
      {"1.5.5", 1.5},
      {"0x10", 0.0},
      {"inf", 0.0},
      {"0.1", static_cast<double>(0.1f)},  // single precision, widened
      {"1e39", HUGE_VAL},
      {"-1e39", -HUGE_VAL},
      {"1e-50", 0.0},
      {250, 250.0},
      {0.1, static_cast<double>(0.1f)},
      {1e300, HUGE_VAL},
      {true, 1.0},
      {Value::object(), -1.0},  // neither text nor number: the default
      {Value(), -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    // The default of -1 matches no converted result in the table, so a 0 from unreadable text can
    // be told from a fallback.
    EXPECT_EQ(lumoraFloatSettingForKey(Value{{"delay", c.value}}, "Delay", -1.0), c.expected);
  }
  EXPECT_EQ(lumoraFloatSettingForKey(Value::object(), "Delay", 250.0), 250.0);
}

// A looser rule than the bool look-up, with no default. After leading white space the first
// character decides: y, t or a digit from 1 to 9 means true, so "9lives" is true but "01" and "-1"
// are false. Numbers are true unless zero; null and arrays are false.
TEST(Settings, TextToBooleanRule) {
  const std::vector<std::pair<Value, bool>> cases = {
      {"YES", true},   {"y", true},     {"True", true},  {"t", true},    {"  \n7", true},
      {"9lives", true}, {"0", false},   {"01", false},   {"no", false},  {"false", false},
      {"", false},     {"   ", false},  {"-1", false},   {true, true},   {false, false},
      {3, true},       {0, false},      {0.5, true},     {Value(), false}, {Value::array({1}), false},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(lmr_boolValue(value), expected);
  }
}

TEST(Settings, LowercaseIsLocaleFreeAndKeepsInvalidBytes) {
  EXPECT_EQ(lmr_lowercase("InspectableWebview"), "inspectablewebview");
  EXPECT_EQ(lmr_lowercase("ÉCOLE Ω"), "école ω");
  // The byte 0xFF cannot occur in UTF-8, yet it is copied through and the letters around it are
  // still converted. The literal is split because B is a hex digit and would otherwise be taken
  // into the escape.
  EXPECT_EQ(lmr_lowercase(std::string("A\xff" "B", 3)), std::string("a\xff" "b", 3));
}

// The default rule accepts text, even empty; NonEmptyText also refuses the empty string; AnyValue
// turns numbers and booleans into text, such as 12 into "12". A stored null gives nullopt under
// all three, just like a missing key.
TEST(Settings, StringLookUpByRule) {
  const Value settings{{"text", "Agent/2"}, {"empty", ""}, {"number", 12}, {"flag", true}, {"none", nullptr}};
  using Rule = LMRStringSetting;
  using Text = std::optional<std::string>;
  struct Case {
    const char* key;
    Text text, nonEmpty, any;
  };
  const Case cases[] = {
      {"Text", "Agent/2", "Agent/2", "Agent/2"},
      {"empty", "", std::nullopt, ""},
      {"number", std::nullopt, std::nullopt, "12"},
      {"flag", std::nullopt, std::nullopt, "true"},
      {"none", std::nullopt, std::nullopt, std::nullopt},
      {"missing", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lumoraStringSettingForKey(settings, c.key), c.text) << c.key;
    EXPECT_EQ(lumoraStringSettingForKey(settings, c.key, Rule::NonEmptyText), c.nonEmpty) << c.key;
    EXPECT_EQ(lumoraStringSettingForKey(settings, c.key, Rule::AnyValue), c.any) << c.key;
  }
  EXPECT_EQ(lumoraStringSettingForKey(Value(), "text"), std::nullopt);
}

TEST(SettingsStore, SnapshotsStayAsTakenAndWritesReachTheNextOne) {
  LMRSettingsStore store;
  store.replace({{"a", "1"}});
  // Taken before the write to "B" and compared after it: a snapshot must not change under its
  // holder.
  LMRSettingsSnapshot before = store.snapshot();
  store.set("B", "true");
  EXPECT_EQ(before.dictionary(), (lumora::Value{{"a", "1"}}));
  EXPECT_EQ(store.snapshot().dictionary(), (lumora::Value{{"a", "1"}, {"b", "true"}}));
  EXPECT_TRUE(lumoraBoolSettingForKey(store.snapshot(), "b", false));
  // A default-made snapshot holds null, not an empty dictionary.
  EXPECT_TRUE(LMRSettingsSnapshot().is_null());
}

// Readers on other threads always see a whole dictionary: the writer keeps the two
// keys equal in every write, and no reader may see them differ.
TEST(SettingsStore, ReadersOnOtherThreadsNeverSeeAHalfWrite) {
  LMRSettingsStore store;
  // Both keys exist before a reader starts.
  store.replace({{"x", 0}, {"y", 0}});
  std::atomic<bool> done{false};
  // Readers count mismatches, and the main thread checks the total after the join.
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        // Both keys must be read from one snapshot. Two calls to the store could fall on either
        // side of a write and differ without any fault in it.
        LMRSettingsSnapshot s = store.snapshot();
        if (s["x"] != s["y"]) ++torn;
      }
    });
  }
  for (int i = 1; i <= 2000; ++i) {
    // Odd rounds swap in a fresh dictionary, which drops "other"; even rounds copy the current
    // one, change the copy and put it back.
    if (i % 2) {
      store.replace({{"x", i}, {"y", i}});
    } else {
      lumora::Value next = store.snapshot().dictionary();
      // For a moment x and y differ here, but only in the local copy, which readers cannot reach
      // until replace.
      next["x"] = i;
      next["y"] = i;
      store.replace(std::move(next));
    }
    store.set("other", i);
  }
  // Must come before the joins, or the readers would loop forever.
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn, 0);
  // The last round, 2000, writes x and then sets "other", which must leave x alone.
  EXPECT_EQ(store.snapshot()["x"], 2000);
}
