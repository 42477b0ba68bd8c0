// Receives what pages post with window.webkit.messageHandlers.<name>.postMessage().
#pragma once

#include <string>

#include "platform/foundation/Value.h"

namespace lumora::webkit {

class UserContentController;

struct ScriptMessage {
  std::string name;
  // The posted value (see JSCValueConversion.h for how script values convert).
  // WebKitGTK copies posted values between processes in a form without binary
  // data: a posted ArrayBuffer arrives as an empty dictionary and a typed array as
  // a dictionary of index to number. Pages post bytes as arrays or base64 text.
  Value body;
};

class ScriptMessageHandler {
 public:
  virtual ~ScriptMessageHandler() = default;
  // Main thread.
  virtual void didReceiveScriptMessage(UserContentController& controller,
                                       const ScriptMessage& message) = 0;
};

}  // namespace lumora::webkit
