/*
 * Builds the answers that plugins give to script and turns them into JSON text. Most factories
 * store their message as a JSON value at once, and argumentsAsJSON() serialises that value. A
 * byte-buffer result starts with just its bytes; message() and argumentsAsJSON() each derive the
 * base64 form from them, independently of one another. A non-null bytes_ is what marks such a
 * result, so both readers test it first.
 */
#include "bridge/LMRPluginResult.h"

#include <array>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Log.h"

using lumora::Value;

LMRPluginResult::LMRPluginResult() = default;

LMRPluginResult::LMRPluginResult(LMRCommandStatus status, Value message)
    : status_(status), message_(std::move(message)) {}

std::string_view LMRPluginResult::statusMessage(unsigned status) {
  // The position in the table is the numeric status code, so the order must match
  // LMRCommandStatus: index 1 gives "OK" and index 9 gives "Error".
  static const std::array<std::string_view, 10> kTexts = {
      "No result",      "OK",       "Class not found", "Illegal access", "Instantiation error",
      "Malformed url",  "IO error", "Invalid action",  "JSON error",     "Error"};
  return status < kTexts.size() ? kTexts[status] : std::string_view();
}

LMRPluginResult::Ptr LMRPluginResult::resultWithStatus(LMRCommandStatus status) {
  return std::make_shared<LMRPluginResult>(status, Value());
}

LMRPluginResult::Ptr LMRPluginResult::messageAsString(LMRCommandStatus status, std::string message) {
  return std::make_shared<LMRPluginResult>(status, Value(std::move(message)));
}

LMRPluginResult::Ptr LMRPluginResult::messageAsArray(LMRCommandStatus status, Value array) {
  return std::make_shared<LMRPluginResult>(status, std::move(array));
}

LMRPluginResult::Ptr LMRPluginResult::messageAsInt(LMRCommandStatus status, std::int32_t message) {
  return std::make_shared<LMRPluginResult>(status, Value(message));
}

LMRPluginResult::Ptr LMRPluginResult::messageAsNSInteger(LMRCommandStatus status, std::int64_t message) {
  return std::make_shared<LMRPluginResult>(status, Value(message));
}

LMRPluginResult::Ptr LMRPluginResult::messageAsNSUInteger(LMRCommandStatus status, std::uint64_t message) {
  return std::make_shared<LMRPluginResult>(status, Value(message));
}

LMRPluginResult::Ptr LMRPluginResult::messageAsDouble(LMRCommandStatus status, double message) {
  return std::make_shared<LMRPluginResult>(status, Value(message));
}

LMRPluginResult::Ptr LMRPluginResult::messageAsBool(LMRCommandStatus status, bool message) {
  return std::make_shared<LMRPluginResult>(status, Value(message));
}

LMRPluginResult::Ptr LMRPluginResult::messageAsDictionary(LMRCommandStatus status, Value dictionary) {
  return std::make_shared<LMRPluginResult>(status, std::move(dictionary));
}

Value LMRByteBufferObject(const lumora::Bytes& bytes) {
  return Value{{"LMRType", "ArrayBuffer"}, {"data", lumora::base64Encode(bytes)}};
}

LMRPluginResult::Ptr LMRPluginResult::messageAsArrayBuffer(LMRCommandStatus status, const lumora::Bytes& bytes) {
  return messageAsByteBuffer(status, lumora::ByteBuffer::copyOf(bytes.data(), bytes.size()));
}

LMRPluginResult::Ptr LMRPluginResult::messageAsByteBuffer(LMRCommandStatus status,
                                                          std::shared_ptr<const lumora::ByteBuffer> bytes) {
  auto result = std::make_shared<LMRPluginResult>(status, Value());
  // A null pointer becomes an empty buffer, because a null bytes_ would turn the result into one
  // with a plain null message. The script then gets a byte-buffer object whose data is the empty
  // text.
  result->bytes_ = bytes ? std::move(bytes) : std::make_shared<const lumora::ByteBuffer>();
  return result;
}

const Value& LMRPluginResult::message() const {
  if (bytes_) {
    // message() is const yet fills message_ on demand. The once-flag lets several threads ask
    // together: one builds the value, the others wait for it, and later calls reuse it.
    std::call_once(messageOnce_, [this] {
      message_ = Value{{"LMRType", "ArrayBuffer"}, {"data", lumora::base64Encode(bytes_->data(), bytes_->size())}};
    });
  }
  return message_;
}

LMRPluginResult::Ptr LMRPluginResult::messageAsMultipart(LMRCommandStatus status, const Value& messages) {
  Value parts = Value::array();
  // Input that is not an array gives an empty list of parts, not an error. Binary values nested
  // deeper inside an element are passed on as they are.
  if (messages.is_array()) {
    for (const auto& element : messages) {
      if (element.is_binary()) parts.push_back(LMRByteBufferObject(element.get_binary()));
      else parts.push_back(element);
    }
  }
  return std::make_shared<LMRPluginResult>(status, Value{{"LMRType", "MultiPart"}, {"messages", std::move(parts)}});
}

LMRPluginResult::Ptr LMRPluginResult::messageToErrorObject(LMRCommandStatus status, int code) {
  return std::make_shared<LMRPluginResult>(status, Value{{"code", code}});
}

std::optional<std::string> LMRPluginResult::argumentsAsJSON() const {
  if (bytes_) {
    // The same text as the byte-buffer object written by the JSON writer, with the
    // base64 encoded straight into it.
    static constexpr std::string_view kOpen = R"({"LMRType":"ArrayBuffer","data":")", kClose = R"("})";
    // Base64 text holds no quotes or backslashes, so it can go between the JSON quotes without
    // escaping. The two bytes of "Hi" give {"LMRType":"ArrayBuffer","data":"SGk="}.
    lumora::Base64Encoder encoder(std::string(kOpen), bytes_->size() + kClose.size());
    encoder.append(bytes_->data(), bytes_->size());
    std::string text = encoder.finish();
    text += kClose;
    return text;
  }
  // Writing the message on its own gives the same text as writing it inside a
  // one-element array and dropping the brackets, without the extra copy.
  lumora::JsonError error;
  auto text = lumora::toJson(message_, false, &error);
  // The empty optional is handed on, so a caller can tell a failed write from the valid JSON text
  // null.
  if (!text) lumora::logf("NSArray JSONString error: {}", error.description);
  return text;
}
