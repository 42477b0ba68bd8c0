// Conversions between JavaScriptCore values and the dynamic value.
//
// Script to Value: undefined and null become null, booleans stay booleans, numbers
// with an integral value (within ±2^53) become integers and others doubles, strings
// stay strings, arrays become arrays, ArrayBuffers and typed arrays become byte
// buffers (a typed array gives the bytes of its view), objects with a toJSON
// function (such as dates) become what toJSON returns, and other objects become
// dictionaries of their enumerable properties, leaving out functions and undefined
// values as JSON does. Functions on their own become null. An object met again
// inside itself (a cycle) becomes null, and so does everything past a nesting of
// kMaxJsonDepth or past kMaxConvertedValues converted values, so that a crafted
// value cannot make the conversion run away.
//
// Value to script: the reverse; byte buffers become Uint8Arrays.
#pragma once

#include <cstddef>

#include <jsc/jsc.h>

#include "platform/foundation/Value.h"

namespace lumora::webkit {

// Most values one conversion produces; later ones become null.
inline constexpr std::size_t kMaxConvertedValues = 1'000'000;

Value valueFromJSC(JSCValue* value, std::size_t maxValues = kMaxConvertedValues);

// A new reference to a script value in `context` holding `value`.
JSCValue* jscValueFromValue(JSCContext* context, const Value& value);

}  // namespace lumora::webkit
