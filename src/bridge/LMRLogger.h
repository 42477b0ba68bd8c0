// The script console's way into the native log.
//
//   logLevel [level, message]: "LOG" writes the message alone, any other level
//   writes "<level>: <message>". Nothing is sent back.
#pragma once

#include "bridge/LMRPlugin.h"

class LMRLogger : public LMRPlugin {
 public:
  void logLevel(const LMRInvokedUrlCommand& command);
};
