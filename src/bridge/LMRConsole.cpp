/*
 * Routes console messages to one process-wide sink. In the page, the forwarding script wraps the
 * console functions and posts each call to the message handler, which unpacks the body and calls
 * message(); that normalizes the level and calls the sink. The sink slot is shared between threads
 * and is touched only under its mutex.
 */
#include "bridge/LMRConsole.h"

#include <memory>
#include <mutex>

#include "platform/foundation/Value.h"
#include "platform/webkit/ScriptMessageHandler.h"
#include "platform/webkit/UserContentController.h"
#include "platform/webkit/UserScript.h"

namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<LMRConsole::Sink>& sinkSlot() {
  static std::shared_ptr<LMRConsole::Sink> sink;
  return sink;
}

}  // namespace

void LMRConsole::setSink(Sink sink) {
  std::lock_guard lock(sinkMutex());
  // An empty function is stored as a null pointer, so message() has a single test for "no sink".
  sinkSlot() = sink ? std::make_shared<Sink>(std::move(sink)) : nullptr;
}

// The result is either a view of the caller's own text or of a literal, so it must not outlive
// `level`.
std::string_view LMRConsole::normalizedLevel(std::string_view level) {
  if (level == "info" || level == "warn" || level == "error") return level;
  return "log";
}

void LMRConsole::message(std::string_view level, std::string_view text) {
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard lock(sinkMutex());
    // Only the pointer is copied under the lock. The sink then runs unlocked, so it may call
    // setSink() or message() itself without deadlock, and a sink replaced meanwhile stays alive
    // until its call returns.
    sink = sinkSlot();
  }
  if (sink) (*sink)(normalizedLevel(level), text);
}

std::string LMRConsole::formatLine(std::string_view level, std::string_view text) {
  std::string line;
  line.reserve(level.size() + text.size() + 3);
  line += '[';
  line += normalizedLevel(level);
  line += "] ";
  line += text;
  return line;
}

namespace {

// Passes {level, message} posts on to the sink.
class ConsoleMessageHandler : public lumora::webkit::ScriptMessageHandler {
 public:
  void didReceiveScriptMessage(lumora::webkit::UserContentController&,
                               const lumora::webkit::ScriptMessage& message) override {
    const lumora::Value& body = message.body;
    if (!body.is_object()) return;
    std::string level = lumora::stringOr(body, "level");
    auto text = body.find("message");
    if (text == body.end()) return;
    // A message that is not text is passed on as JSON, so the number 42 arrives as "42".
    LMRConsole::message(level, text->is_string() ? text->get<std::string>() : text->dump());
  }
};

}  // namespace

const std::string& LMRConsole::forwardingScript() {
  // The flag on window keeps a second run from wrapping the wrappers. console.log('a', {b: 1})
  // posts the message 'a {"b":1}'; values that JSON cannot express, such as undefined or a cyclic
  // object, fall back to String(). A failure while posting is swallowed so that the original
  // function still runs.
  static const std::string script = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.lumoraConsole;
  if (!handler || window.__lumoraConsoleForwarded) return;
  window.__lumoraConsoleForwarded = true;
  function text(value) {
    if (typeof value === 'string') return value;
    if (value instanceof Error) return String(value.stack || value);
    try {
      var json = JSON.stringify(value);
      return json === undefined ? String(value) : json;
    } catch (e) {
      return String(value);
    }
  }
  ['log', 'info', 'warn', 'error', 'debug'].forEach(function (level) {
    var original = console[level];
    console[level] = function () {
      try {
        var parts = [];
        for (var i = 0; i < arguments.length; i++) parts.push(text(arguments[i]));
        handler.postMessage({ level: level, message: parts.join(' ') });
      } catch (e) {}
      if (original) return original.apply(console, arguments);
    };
  });
})();)JS";
  return script;
}

bool LMRConsole::installForwarding(lumora::webkit::UserContentController& controller) {
  // The handler goes first: if its name is taken, no script is added either.
  if (!controller.addScriptMessageHandler(std::make_shared<ConsoleMessageHandler>(), kMessageHandlerName)) {
    return false;
  }
  controller.addUserScript({forwardingScript(), lumora::webkit::UserScriptInjectionTime::AtDocumentStart, true});
  return true;
}
