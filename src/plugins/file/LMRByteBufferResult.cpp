/*
 * Wraps ready base64 text in the tagged object that stands for an ArrayBuffer, moving it
 * throughout.
 */
#include "plugins/file/LMRByteBufferResult.h"

#include <memory>
#include <utility>

LMRPluginResult::Ptr LMRByteBufferResult(LMRCommandStatus status, std::string base64) {
  lumora::Value message = lumora::Value::object();
  message["LMRType"] = "ArrayBuffer";
  message["data"] = std::move(base64);
  return std::make_shared<LMRPluginResult>(status, std::move(message));
}
