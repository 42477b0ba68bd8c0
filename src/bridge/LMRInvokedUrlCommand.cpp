/*
 * Builds commands from the four-element entries [callback id, service, action, arguments] that
 * script sends, and gives actions checked access to the arguments. The factories all go through
 * fromEntry(), which validates an entry before taking it apart; the constructor then turns encoded
 * byte buffers into bytes and freezes the arguments.
 */
#include "bridge/LMRInvokedUrlCommand.h"

#include <type_traits>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Log.h"

using lumora::Value;

LMRInvokedUrlCommand::LMRInvokedUrlCommand(Value arguments, std::optional<std::string> callbackId,
                                           std::string className, std::string methodName)
    : callbackId_(std::move(callbackId)), className_(std::move(className)), methodName_(std::move(methodName)) {
  // Anything but an array becomes an empty one, so the accessors can rely on an array. The byte
  // buffers must be converted before the value becomes const below.
  if (!arguments.is_array()) arguments = Value::array();
  convertByteBuffers(arguments);
  arguments_ = std::make_shared<const Value>(std::move(arguments));
}

namespace {

// Why `entry` is not a command entry, or nullptr when it is one.
const char* entryProblem(const Value& entry) {
  // The checks run in this order because indexing the entry is valid only once it is known to be
  // an array of four.
  if (!entry.is_array()) return "not an array";
  if (entry.size() != 4) return "not four elements";
  if (!entry[0].is_string() && !entry[0].is_null()) return "callback id is not a string or null";
  if (!entry[1].is_string()) return "service is not a string";
  if (!entry[2].is_string()) return "action is not a string";
  if (!entry[3].is_array()) return "arguments are not an array";
  return nullptr;
}

template <typename Entry>
std::optional<LMRInvokedUrlCommand> fromEntry(Entry&& entry) {
  if (const char* problem = entryProblem(entry)) {
    lumora::logf("ERROR: Invalid command entry: {}.", problem);
    return std::nullopt;
  }
  // Moves the elements out when the entry is an rvalue, copies otherwise.
  constexpr bool movable = !std::is_reference_v<Entry>;
  // `Entry` is deduced as a reference type for an lvalue and as plain Value for an rvalue, so the
  // choice between copying and moving is made at compile time. Each index is taken once, since a
  // moved string is left unspecified.
  auto takeString = [&](std::size_t i) -> std::string {
    if constexpr (movable) return std::move(entry[i].template get_ref<std::string&>());
    else return entry[i].template get_ref<const std::string&>();
  };
  std::optional<std::string> callbackId;
  // A null id stays an empty optional, which keeps it distinct from an empty string.
  if (entry[0].is_string()) callbackId = takeString(0);
  std::string service = takeString(1);
  std::string action = takeString(2);
  Value arguments;
  if constexpr (movable) arguments = std::move(entry[3]);
  else arguments = entry[3];
  return LMRInvokedUrlCommand(std::move(arguments), std::move(callbackId), std::move(service), std::move(action));
}

}  // namespace

std::optional<LMRInvokedUrlCommand> LMRInvokedUrlCommand::commandFromJson(const Value& entry) {
  return fromEntry(entry);
}

std::optional<LMRInvokedUrlCommand> LMRInvokedUrlCommand::commandFromJson(Value&& entry) {
  return fromEntry(std::move(entry));
}

std::optional<LMRInvokedUrlCommand> LMRInvokedUrlCommand::commandFromMessageBody(const Value& body) {
  if (body.is_string()) {
    // Text that is not a JSON array goes on as it is, to be refused with the reason.
    if (auto entry = lumora::parseJson(body.get_ref<const std::string&>(), false)) return fromEntry(std::move(*entry));
  }
  // Reached by a body that is already structured and by text that did not parse; the latter fails
  // as "not an array".
  return fromEntry(body);
}

// Looks only at the direct elements of the arguments, not at dictionaries nested deeper. For
// example, {"LMRType": "ArrayBuffer", "data": "AQID"} is replaced by the three bytes 1, 2, 3.
void LMRInvokedUrlCommand::convertByteBuffers(Value& arguments) {
  for (auto& element : arguments) {
    if (!element.is_object()) continue;
    auto type = element.find("LMRType");
    if (type == element.end() || !type->is_string() || type->get_ref<const std::string&>() != "ArrayBuffer")
      continue;
    auto data = element.find("data");
    if (data == element.end()) continue;
    // Text that is not strict base64 (or not text at all) leaves the dictionary as it is.
    if (!data->is_string()) continue;
    auto bytes = lumora::base64Decode(data->get_ref<const std::string&>());
    if (!bytes) continue;
    // The assignment destroys the dictionary, so `type` and `data` must not be used after it.
    element = lumora::makeBytes(std::move(*bytes));
  }
}

bool LMRValueIsKind(const Value& value, LMRArgumentKind kind) {
  switch (kind) {
    case LMRArgumentKind::String: return value.is_string();
    case LMRArgumentKind::Number: return value.is_number();
    case LMRArgumentKind::Boolean: return value.is_boolean();
    case LMRArgumentKind::Array: return value.is_array();
    case LMRArgumentKind::Dictionary: return value.is_object();
    case LMRArgumentKind::Bytes: return value.is_binary();
  }
  return false;
}

Value LMRInvokedUrlCommand::argumentAtIndex(std::size_t index) const { return argumentAtIndex(index, Value()); }

Value LMRInvokedUrlCommand::argumentAtIndex(std::size_t index, const Value& defaultValue) const {
  const Value& args = *arguments_;
  // For the arguments [null, 5], indexes 0 and 2 give the default and index 1 gives 5.
  if (index >= args.size() || args[index].is_null()) return defaultValue;
  return args[index];
}

Value LMRInvokedUrlCommand::argumentAtIndex(std::size_t index, const Value& defaultValue,
                                            LMRArgumentKind kind) const {
  const Value& args = *arguments_;
  if (index >= args.size() || args[index].is_null()) return defaultValue;
  // Kinds are tested, not converted: the text "5" asked for as Number gives the default. The
  // default itself is returned without a check of its kind.
  if (!LMRValueIsKind(args[index], kind)) return defaultValue;
  return args[index];
}
