#include "bridge/LMRLogger.h"

#include "platform/foundation/Log.h"

LMR_REGISTER_PLUGIN(LMRLogger) { actions.add("logLevel", &LMRLogger::logLevel); }

namespace {

// Texts as they are; anything else script sends as its JSON text.
std::string text(const lumora::Value& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, lumora::Value::error_handler_t::replace);
}

}  // namespace

void LMRLogger::logLevel(const LMRInvokedUrlCommand& command) {
  std::string level = text(command.argumentAtIndex(0));
  std::string message = text(command.argumentAtIndex(1));
  if (level == "LOG") {
    lumora::logLine(message);
  } else {
    lumora::logf("{}: {}", level, message);
  }
}
