// A byte-buffer answer whose bytes are already written as base64 text, so that a
// large read is encoded once, straight into the text that goes to script.
#pragma once

#include <string>

#include "bridge/LMRPluginResult.h"

// {"LMRType": "ArrayBuffer", "data": base64}; the text is moved into the message.
LMRPluginResult::Ptr LMRByteBufferResult(LMRCommandStatus status, std::string base64);
