// Script values to dynamic values and back, in a stand-alone JavaScriptCore context.
#include <gtest/gtest.h>

#include <jsc/jsc.h>

#include "platform/webkit/JSCValueConversion.h"

using namespace lumora;
using lumora::webkit::jscValueFromValue;
using lumora::webkit::valueFromJSC;

namespace {

// Gives each test a fresh script context, so a variable such as "v" or "o" cannot leak from one
// test to the next. The context is a GObject reference that the fixture owns and drops in its
// destructor.
class JSCValues : public ::testing::Test {
 protected:
  JSCValues() : context_(jsc_context_new()) {}
  ~JSCValues() override { g_object_unref(context_); }

  Value eval(const char* script, std::size_t maxValues = webkit::kMaxConvertedValues) {
    // The length of -1 means that the script is zero-terminated. The returned reference belongs to
    // this function, which releases it once the conversion has produced an independent Value.
    JSCValue* value = jsc_context_evaluate(context_, script, -1);
    Value result = valueFromJSC(value, maxValues);
    g_object_unref(value);
    return result;
  }

  JSCContext* context_;
};

TEST_F(JSCValues, KeepsKinds) {
  struct Case {
    const char* script;
    Value expected;
  };
  // Functions and undefined become null on their own or in an array, where positions matter, but
  // are left out of objects. 2**60 is expected as a floating-point value. The 16-bit value 258 is
  // 0x0102, stored low byte first as 2, 1, and a subarray yields only its own window of the
  // buffer.
  const Case cases[] = {
      {"true", true},
      {"false", false},
      {"42", 42},
      {"-7", -7},
      {"1.5", 1.5},
      {"2**60", 1152921504606846976.0},
      {"'text ü'", "text ü"},
      {"null", nullptr},
      {"undefined", nullptr},
      {"(function(){})", nullptr},
      {"[1, 'a', true, null, undefined, function(){}]", Value::array({1, "a", true, nullptr, nullptr, nullptr})},
      {"({a: {b: [false]}, skipped: undefined, f: function(){}})", Value{{"a", {{"b", Value::array({false})}}}}},
      {"new Uint8Array([1, 2, 255])", makeBytes(Bytes{1, 2, 255})},
      {"new Uint16Array([258]).buffer", makeBytes(Bytes{2, 1})},
      {"new Uint8Array([9, 8, 7, 6]).subarray(1, 3)", makeBytes(Bytes{8, 7})},
      {"({when: new Date(0)})", Value{{"when", "1970-01-01T00:00:00.000Z"}}},
  };
  for (const auto& c : cases) {
    Value actual = eval(c.script);
    EXPECT_EQ(actual, c.expected) << c.script;
    // Equality alone is too weak, because an integer and a float of the same value compare equal.
    EXPECT_EQ(actual.type(), c.expected.type()) << c.script;
  }
}

TEST_F(JSCValues, CyclesAndSharedBlowUpStayBounded) {
  Value cyclic = eval("var o = {name: 'o'}; o.self = o; o.list = [o]; o");
  // A reference back to an object still being converted becomes null, both directly and inside the
  // list, while the other members survive.
  EXPECT_EQ(cyclic, (Value{{"name", "o"}, {"self", nullptr}, {"list", Value::array({nullptr})}}));
  // Each level refers twice to the level below: 2^40 values if expanded in full.
  Value shared = eval("var v = 1; for (var i = 0; i < 40; i++) v = [v, v]; v", 1000);
  EXPECT_TRUE(shared.is_array());
  // Flattening leaves one entry per leaf, so this checks that the result stays within the limit of
  // 1000 passed above.
  EXPECT_LE(shared.flatten().size(), 1000u);
  // A throwing getter leaves no exception behind.
  eval("({get bad() { throw new Error('x'); }})");
  EXPECT_EQ(jsc_context_get_exception(context_), nullptr);
}

TEST_F(JSCValues, RoundTrip) {
  Value original = {{"b", true}, {"i", 3}, {"d", 0.25}, {"s", "x"}, {"n", nullptr},
                    {"a", Value::array({1, Value::array({false})})}, {"bytes", makeBytes(Bytes{0, 1, 2})}};
  JSCValue* script = jscValueFromValue(context_, original);
  jsc_context_set_value(context_, "v", script);
  // The context keeps the value alive through the variable "v", so the local reference can go.
  g_object_unref(script);
  EXPECT_EQ(eval("v"), original);
  // Comparing Values does not show which script types were made, so the script itself checks that
  // bytes arrived as a Uint8Array and the flag as a real boolean.
  EXPECT_EQ(eval("v.bytes instanceof Uint8Array && typeof v.b === 'boolean'"), true);
}

}  // namespace
