// One command sent by script: which callback to answer, which plugin service, which
// action, with which arguments.
//
// Wire form (a "command entry"): a JSON array of exactly four elements,
//   [callbackId (string or null), service (string), action (string), arguments (array)].
// A byte buffer argument travels as {"LMRType": "ArrayBuffer", "data": "<base64>"} and
// is replaced by the bytes themselves (a binary value) when the command is built.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

// Kinds that argumentAtIndex can insist on. Number covers integers and doubles
// (not booleans, which stay apart from numbers).
enum class LMRArgumentKind { String, Number, Boolean, Array, Dictionary, Bytes };

class LMRInvokedUrlCommand {
 public:
  // The designated initialiser; note the order: arguments first. `arguments` that
  // is not an array is taken as an empty array. Byte-buffer arguments are decoded.
  LMRInvokedUrlCommand(lumora::Value arguments, std::optional<std::string> callbackId,
                       std::string className, std::string methodName);

  // Builds a command from one command entry. An entry that is not an array of four
  // elements of the kinds above is refused: it logs
  // "ERROR: Invalid command entry: <why>." and gives nothing.
  static std::optional<LMRInvokedUrlCommand> commandFromJson(const lumora::Value& entry);
  static std::optional<LMRInvokedUrlCommand> commandFromJson(lumora::Value&& entry);
  // Builds a command from the body of a script message: a command entry, or the JSON
  // text of one. The script module posts the text: WebKit carries one string across
  // to this process much faster than an array of values.
  static std::optional<LMRInvokedUrlCommand> commandFromMessageBody(const lumora::Value& body);

  const std::optional<std::string>& callbackId() const { return callbackId_; }
  // The service name exactly as script sent it.
  const std::string& className() const { return className_; }
  const std::string& methodName() const { return methodName_; }
  // Always an array. Copies of a command share it, so a plugin may keep a copy of
  // the command for background work without copying large arguments.
  const lumora::Value& arguments() const { return *arguments_; }

  // The element at `index`; `defaultValue` (null when not given) when the index is
  // past the end, the element is null, or `kind` is given and the element is not of it.
  lumora::Value argumentAtIndex(std::size_t index) const;
  lumora::Value argumentAtIndex(std::size_t index, const lumora::Value& defaultValue) const;
  lumora::Value argumentAtIndex(std::size_t index, const lumora::Value& defaultValue,
                                LMRArgumentKind kind) const;

 private:
  static void convertByteBuffers(lumora::Value& arguments);

  std::shared_ptr<const lumora::Value> arguments_;
  std::optional<std::string> callbackId_;
  std::string className_;
  std::string methodName_;
};

// True when `value` is of `kind`.
bool LMRValueIsKind(const lumora::Value& value, LMRArgumentKind kind);
