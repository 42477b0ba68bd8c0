// Fuzz target "callable": a callable function's answer (HTTP status and JSON body)
// as the functions client reads it, 64-bit integer wrappers and all, and a function
// name as it becomes a URL path segment. Besides not crashing: data read, with its
// integers wrapped again, reads the same and can go to script; an error always
// carries one of the protocol's statuses; a name is one segment that decodes back to
// the name, and only "", "." and ".." are refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/firebase/Functions.h"
#include "platform/foundation/Log.h"

namespace {

using lumora::Value;
using lumora::firebase::Functions;

Value wrapIntegers(const Value& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return {{"@type", "type.googleapis.com/google.protobuf.Int64Value"}, {"value", std::to_string(value.get<std::int64_t>())}};
  }
  if (value.is_number_unsigned()) {
    return {{"@type", "type.googleapis.com/google.protobuf.UInt64Value"}, {"value", std::to_string(value.get<std::uint64_t>())}};
  }
  if (value.is_object()) {
    Value out = Value::object();
    for (const auto& [key, member] : value.items()) out[key] = wrapIntegers(member);
    return out;
  }
  if (value.is_array()) {
    Value out = Value::array();
    for (const auto& element : value) out.push_back(wrapIntegers(element));
    return out;
  }
  return value;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumora::LogCapture quiet;
  if (size == 0) return 0;
  static constexpr unsigned kStatuses[] = {200, 204, 400, 401, 403, 404, 409, 429, 499, 500, 501, 503, 504, 302, 418, 599};
  const unsigned status = kStatuses[data[0] % 16];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  auto body = lumora::parseJson(text);
  auto result = Functions::resultFromResponse(status, body ? *body : Value(nullptr));
  if (result.error) {
    if (Functions::statusForCode(result.error->code()) != result.error->status) std::abort();
  } else {
    if (!lumora::toJson(result.data)) std::abort();
    auto again = Functions::resultFromResponse(200, {{"result", wrapIntegers(result.data)}});
    if (again.error || again.data != result.data) std::abort();
  }

  // The same bytes as a function name.
  const bool refused = Functions::checkName(text).has_value();
  if (refused != (text.empty() || text == "." || text == "..")) std::abort();
  const std::string segment = Functions::pathSegment(text);
  std::string decoded;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    const char c = segment[i];
    if (c == '/' || c == '?' || c == '#') std::abort();
    if (c == '%') {
      if (i + 2 >= segment.size()) std::abort();
      const int high = hex(segment[i + 1]), low = hex(segment[i + 2]);
      if (high < 0 || low < 0) std::abort();
      decoded += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      decoded += c;
    }
  }
  if (decoded != text) std::abort();
  return 0;
}
