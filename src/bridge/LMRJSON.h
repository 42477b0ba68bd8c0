// JSON conversions used across the bridge, and the small queue helpers that the
// command queue works batches off with. All JSON text is UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

// An array as compact JSON text; a dictionary as pretty-printed JSON text (indented,
// one member per line). Anything else, and a value that JSON cannot carry (a byte
// buffer, a non-finite double, text that is not UTF-8), logs the error and gives
// nothing: "NSArray JSONString error: %@" for arrays and other kinds,
// "NSDictionary JSONString error: %@" for dictionaries.
std::optional<std::string> lmr_JSONString(const lumora::Value& value);

// Outside text as log lines echo it: whole up to 1024 bytes, else its first 1024
// bytes followed by "... (<size> bytes)", so that one hostile input cannot flood the log.
std::string lmr_echoText(std::string_view text);

// Parses an array or a dictionary; a bare top-level value is refused. On failure
// logs "NSString JSONObject error: %@, Malformed Data: %@" and gives nothing.
std::optional<lumora::Value> lmr_JSONObject(std::string_view text);

// Parses any JSON value, bare strings, numbers, booleans and null included. On
// failure logs "NSString JSONObject error: %@" and gives nothing.
std::optional<lumora::Value> lmr_JSONFragment(std::string_view text);

// Queue helpers over an array value. Each one does nothing (and gives nothing)
// when `array` is not an array or is empty.
std::optional<lumora::Value> lmr_queueHead(const lumora::Value& array);
std::optional<lumora::Value> lmr_dequeue(lumora::Value& array);
std::optional<lumora::Value> lmr_pop(lumora::Value& array);  // the same as lmr_dequeue
// Appends at the end; a null `array` becomes an array first.
void lmr_enqueue(lumora::Value& array, lumora::Value element);
