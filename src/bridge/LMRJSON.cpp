/*
 * Turns values into JSON text and back, and works arrays off as first-in, first-out queues. A
 * failed conversion is logged here and comes back as an empty optional, so callers test the result
 * and need not log again. The queue helpers keep no state and take no lock; the array passed in is
 * the whole queue.
 */
#include "bridge/LMRJSON.h"

#include "platform/foundation/Log.h"

using lumora::Value;

namespace {
// Malformed text is echoed in the log line; very long input is cut so that one bad
// batch cannot flood the log.
constexpr std::size_t kMaxEchoedBytes = 1024;
}  // namespace

std::string lmr_echoText(std::string_view text) {
  if (text.size() <= kMaxEchoedBytes) return std::string(text);
  return std::string(text.substr(0, kMaxEchoedBytes)) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::optional<std::string> lmr_JSONString(const Value& value) {
  lumora::JsonError error;
  if (value.is_object()) {
    auto text = lumora::toJson(value, true, &error);
    if (!text) lumora::logf("NSDictionary JSONString error: {}", error.description);
    return text;
  }
  if (!value.is_array()) {
    lumora::logLine("NSArray JSONString error: not an array");
    return std::nullopt;
  }
  auto text = lumora::toJson(value, false, &error);
  if (!text) lumora::logf("NSArray JSONString error: {}", error.description);
  return text;
}

// The false passed to parseJson refuses bare top-level values, so 42 fails here while
// lmr_JSONFragment accepts it.
std::optional<Value> lmr_JSONObject(std::string_view text) {
  lumora::JsonError error;
  auto value = lumora::parseJson(text, false, &error);
  if (!value) lumora::logf("NSString JSONObject error: {}, Malformed Data: {}", error.description, lmr_echoText(text));
  return value;
}

std::optional<Value> lmr_JSONFragment(std::string_view text) {
  lumora::JsonError error;
  auto value = lumora::parseJson(text, true, &error);
  if (!value) lumora::logf("NSString JSONObject error: {}", error.description);
  return value;
}

std::optional<Value> lmr_queueHead(const Value& array) {
  if (!array.is_array() || array.empty()) return std::nullopt;
  return array.front();
}

// The head is moved out before its slot is erased: [1,2,3] gives 1 and leaves [2,3]. A null
// element comes back as an optional holding null, distinct from the empty optional of an empty
// queue.
std::optional<Value> lmr_dequeue(Value& array) {
  if (!array.is_array() || array.empty()) return std::nullopt;
  auto& items = array.get_ref<Value::array_t&>();
  Value head = std::move(items.front());
  items.erase(items.begin());
  return head;
}

std::optional<Value> lmr_pop(Value& array) { return lmr_dequeue(array); }

void lmr_enqueue(Value& array, Value element) {
  if (array.is_null()) array = Value::array();
  if (array.is_array()) array.push_back(std::move(element));
}
