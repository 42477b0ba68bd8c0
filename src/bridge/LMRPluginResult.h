// One answer from a plugin to a script callback: a status code, a message and
// whether the callback stays registered for further answers (keep-callback).
//
//   auto result = LMRPluginResult::messageAsString(LMRCommandStatusOK, "done");
//   result->setKeepCallbackAsBool(true);
//   commandDelegate()->sendPluginResult(result, command.callbackId());
//
// A result is not changed once it has been handed to the command delegate.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/ByteBuffer.h"
#include "platform/foundation/Value.h"

enum LMRCommandStatus : unsigned {
  LMRCommandStatusNoResult = 0,
  LMRCommandStatusOK = 1,
  LMRCommandStatusClassNotFound = 2,
  LMRCommandStatusIllegalAccess = 3,
  LMRCommandStatusInstantiationError = 4,
  LMRCommandStatusMalformedURL = 5,
  LMRCommandStatusIOError = 6,
  LMRCommandStatusInvalidAction = 7,
  LMRCommandStatusJSONError = 8,
  LMRCommandStatusError = 9,
};

class LMRPluginResult {
 public:
  using Ptr = std::shared_ptr<LMRPluginResult>;

  // Status 0 and no message.
  LMRPluginResult();
  // The designated initialiser; a null message means no message. Keep-callback starts false.
  LMRPluginResult(LMRCommandStatus status, lumora::Value message);

  // Factories; each takes the status first.
  static Ptr resultWithStatus(LMRCommandStatus status);
  static Ptr messageAsString(LMRCommandStatus status, std::string message);
  static Ptr messageAsArray(LMRCommandStatus status, lumora::Value array);
  static Ptr messageAsInt(LMRCommandStatus status, std::int32_t message);
  static Ptr messageAsNSInteger(LMRCommandStatus status, std::int64_t message);
  static Ptr messageAsNSUInteger(LMRCommandStatus status, std::uint64_t message);
  static Ptr messageAsDouble(LMRCommandStatus status, double message);
  static Ptr messageAsBool(LMRCommandStatus status, bool message);
  static Ptr messageAsBool(LMRCommandStatus, const char*) = delete;  // a text is not a boolean
  static Ptr messageAsDictionary(LMRCommandStatus status, lumora::Value dictionary);
  // A byte buffer: the result keeps the bytes themselves (bytes()); its message is the
  // byte-buffer object {"LMRType": "ArrayBuffer", "data": base64 of the bytes}, written
  // the first time message() is asked for (the bridge itself never asks: it writes the
  // JSON text straight from the bytes, or hands the bytes to engines that take them
  // without that text).
  static Ptr messageAsArrayBuffer(LMRCommandStatus status, const lumora::Bytes& bytes);
  // The same, taking over bytes already in a buffer (no copy).
  static Ptr messageAsByteBuffer(LMRCommandStatus status, std::shared_ptr<const lumora::ByteBuffer> bytes);
  // {"LMRType": "MultiPart", "messages": [...]}, each top-level byte buffer in
  // `messages` written as a byte-buffer object.
  static Ptr messageAsMultipart(LMRCommandStatus status, const lumora::Value& messages);
  // {"code": code}
  static Ptr messageToErrorObject(LMRCommandStatus status, int code);

  LMRCommandStatus status() const { return status_; }
  // The message; null when there is none.
  const lumora::Value& message() const;
  // The bytes of a byte-buffer result (messageAsArrayBuffer); null for any other.
  const std::shared_ptr<const lumora::ByteBuffer>& bytes() const { return bytes_; }
  bool keepCallback() const { return keepCallback_; }
  void setKeepCallback(bool keep) { keepCallback_ = keep; }
  void setKeepCallbackAsBool(bool keep) { keepCallback_ = keep; }
  // Anything a plugin attaches for its own use; the bridge never reads it.
  std::any associatedObject;

  // The JSON text of the message (null when there is none; the byte-buffer object
  // with base64 data for a byte buffer). When the message cannot be written as
  // JSON, logs "NSArray JSONString error: %@" and gives nothing.
  std::optional<std::string> argumentsAsJSON() const;

  // The text of a status code ("OK", "IO error"...); empty for codes past the table.
  static std::string_view statusMessage(unsigned status);

 private:
  LMRCommandStatus status_ = LMRCommandStatusNoResult;
  // For a byte buffer, built from bytes_ on first use (under messageOnce_).
  mutable lumora::Value message_;
  mutable std::once_flag messageOnce_;
  std::shared_ptr<const lumora::ByteBuffer> bytes_;
  bool keepCallback_ = false;
};

// The byte-buffer object for `bytes`: {"LMRType": "ArrayBuffer", "data": base64}.
lumora::Value LMRByteBufferObject(const lumora::Bytes& bytes);
