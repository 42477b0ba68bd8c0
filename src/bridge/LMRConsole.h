// Where the page's console messages go. The engine hands every console message
// of the main web view (console.log, info, warn, error, debug) to
// LMRConsole::message; the process decides where they end up by installing a
// sink. `lumora run` prints them to standard output as "[log] text",
// "[info] text", "[warn] text" or "[error] text"; without a sink they are dropped.
//
// A web view forwards its console with installForwarding: a user script, injected
// at document start into the main frame, wraps console.log/info/warn/error/debug so
// that each call posts {level, message} to the script message handler
// "lumoraConsole" before the original function runs; the handler passes level and
// message on here. The app's main view controller installs it on its web view as
// soon as the engine has made it, before the start page loads.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace lumora::webkit {
class UserContentController;
}

class LMRConsole {
 public:
  // Receives the level ("log", "info", "warn", "error") and the text.
  using Sink = std::function<void(std::string_view level, std::string_view text)>;

  // Installs the process-wide sink (nullptr removes it). Any thread.
  static void setSink(Sink sink);
  // Hands one console message to the sink. A level other than the four above
  // ("debug", "trace"...) counts as "log". Any thread.
  static void message(std::string_view level, std::string_view text);
  // "[level] text", the line `lumora run` prints.
  static std::string formatLine(std::string_view level, std::string_view text);
  // The level as the sink receives it.
  static std::string_view normalizedLevel(std::string_view level);

  // The name of the script message handler the forwarding script posts to.
  static constexpr const char* kMessageHandlerName = "lumoraConsole";
  // The forwarding user script.
  static const std::string& forwardingScript();
  // Adds the forwarding script and its message handler to `controller`; false
  // when the handler name is taken already (forwarding is then left as it is).
  static bool installForwarding(lumora::webkit::UserContentController& controller);
};
