// The dynamic value that crosses the bridge and sits in settings and preferences:
// null, boolean, integer, double, string, array, dictionary and byte buffer.
// Booleans stay apart from numbers and byte buffers (the binary kind) apart from strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumora {

using Value = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// A byte-buffer value holding the given bytes.
Value makeBytes(Bytes bytes);
Value makeBytes(std::string_view bytes);

// Deepest nesting that JSON text may have when it is read; deeper text is refused.
inline constexpr int kMaxJsonDepth = 512;

struct JsonError {
  std::string description;
};

// Reads JSON text (UTF-8). With `allowFragment` false, only an array or an object is
// accepted at the top level. Invalid UTF-8, nesting deeper than kMaxJsonDepth and
// trailing text are errors.
std::optional<Value> parseJson(std::string_view text, bool allowFragment = true,
                               JsonError* error = nullptr);

// Writes a value as JSON text. Fails (nothing returned) for what JSON cannot
// carry: byte buffers, non-finite doubles and strings that are not valid UTF-8.
std::optional<std::string> toJson(const Value& value, bool pretty = false,
                                  JsonError* error = nullptr);

// Typed reads that never throw: the default when the value is missing or of
// another kind.
std::string stringOr(const Value& dict, std::string_view key, std::string fallback = {});
bool isBytes(const Value& value);

}  // namespace lumora
