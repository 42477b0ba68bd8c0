/*
 * Puts guards around nlohmann's JSON reader and writer. Reading first scans the nesting depth and
 * then parses; writing first looks for values JSON has no form for and then dumps. Both turn
 * exceptions into an empty result, with the reason in the optional JsonError.
 */
#include "platform/foundation/Value.h"

#include <cmath>

namespace lumora {

Value makeBytes(Bytes bytes) { return Value::binary(std::move(bytes)); }

Value makeBytes(std::string_view bytes) {
  return Value::binary(Bytes(bytes.begin(), bytes.end()));
}

bool isBytes(const Value& value) { return value.is_binary(); }

namespace {

// A quick pass that tells whether brackets nest deeper than `limit` outside of
// strings. Much cheaper than the parse it protects, and it keeps the recursive
// writer and the callers away from pathological input.
bool nestsWithin(std::string_view text, int limit) {
  // Only depth is judged: with a limit of 1, "[[1]]" fails at the second bracket. Unbalanced or
  // mismatched brackets are left to the parser, so depth may even go below zero.
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // Skips the escaped character, so the quote in \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Checks what nlohmann would otherwise write in its own way (binary as an object,
// non-finite numbers as null).
bool representable(const Value& value, std::string& why) {
  // An explicit stack instead of recursion: values built in code have not passed the depth check,
  // and deep ones would use up the call stack. The pointers stay valid because `value` is not
  // changed here.
  std::vector<const Value*> stack{&value};
  while (!stack.empty()) {
    const Value* v = stack.back();
    stack.pop_back();
    switch (v->type()) {
      case Value::value_t::binary:
        why = "a byte buffer cannot be written as JSON";
        return false;
      case Value::value_t::number_float:
        if (!std::isfinite(v->get<double>())) {
          why = "a number that is not finite cannot be written as JSON";
          return false;
        }
        break;
      case Value::value_t::array:
      case Value::value_t::object:
        for (const auto& child : *v) stack.push_back(&child);
        break;
      // Strings are not checked for UTF-8 here; dump() throws on invalid ones and toJson catches
      // that.
      default:
        break;
    }
  }
  return true;
}

}  // namespace

std::optional<Value> parseJson(std::string_view text, bool allowFragment, JsonError* error) {
  if (!nestsWithin(text, kMaxJsonDepth)) {
    if (error) error->description = "JSON text nested too deeply";
    return std::nullopt;
  }
  try {
    // The arguments mean no callback, exceptions on, and comments treated as errors.
    Value value = Value::parse(text.begin(), text.end(), nullptr, true, false);
    // Checked after parsing, so a bare 42 gets this message while broken text gets the parser's
    // own.
    if (!allowFragment && !value.is_array() && !value.is_object()) {
      if (error) error->description = "JSON text did not start with array or object";
      return std::nullopt;
    }
    return value;
  } catch (const std::exception& e) {
    if (error) error->description = e.what();
  }
  return std::nullopt;
}

std::optional<std::string> toJson(const Value& value, bool pretty, JsonError* error) {
  std::string why;
  if (!representable(value, why)) {
    if (error) error->description = why;
    return std::nullopt;
  }
  try {
    // An indent of -1 gives compact text on one line; 2 puts members on lines of their own.
    return value.dump(pretty ? 2 : -1);
  } catch (const std::exception& e) {
    if (error) error->description = e.what();
    return std::nullopt;
  }
}

std::string stringOr(const Value& dict, std::string_view key, std::string fallback) {
  if (!dict.is_object()) return fallback;
  auto it = dict.find(key);
  // Nothing is converted: a number stored under the key also gives the fallback.
  if (it == dict.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

}  // namespace lumora
