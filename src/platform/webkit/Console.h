// Where the main web view's console lines go: `lumora run` sets a sink that prints
// "[<level>] <text>". Without a sink the lines are dropped. Main thread.
#pragma once

#include <functional>
#include <string>

namespace lumora {

using ConsoleSink = std::function<void(std::string level, std::string text)>;

void setConsoleSink(ConsoleSink sink);
// Passes one line to the sink, if any. `level` is "log", "info", "warn" or "error".
void writeConsole(std::string level, std::string text);

}  // namespace lumora
