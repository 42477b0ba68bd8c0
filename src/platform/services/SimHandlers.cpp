/*
 * Connects named simulator commands to the device and the app. Each handler checks its JSON
 * request, calls the device or a hook, and answers with a SimResult that holds either data or an
 * error text. The device handlers keep a reference to the Device, so it must live as long as they
 * can be called. The application handlers keep copies of their hooks.
 */
#include "platform/services/SimHandlers.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

namespace lumora {
namespace {

// The return value is the error; the text goes to `out`. A missing or null key is no error and
// leaves `out` as it was, so callers see their own empty string. {"id": 5} gives "\"id\" must be
// text".
std::optional<std::string> optionalText(const Value& request, const char* key, std::string* out) {
  auto it = request.find(key);
  if (it == request.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return fmt::format("\"{}\" must be text", key);
  *out = it->get<std::string>();
  return std::nullopt;
}

SimResult callCommand(Device& device, const Value& request) {
  std::string action, id;
  if (auto error = optionalText(request, "action", &action)) return SimResult::failure(*error);
  if (auto error = optionalText(request, "id", &id)) return SimResult::failure(*error);
  std::optional<std::string> error;
  if (action == "incoming" || action == "outgoing") {
    Call started;
    error = device.startCall(action == "outgoing", id, &started);
    // The reply carries the uuid of the call that was started, whatever "id" the request held, so
    // that later connect and end commands can name it.
    id = started.uuid;
  } else if (action == "connect" || action == "end") {
    if (id.empty()) return SimResult::failure(fmt::format("call {} needs an \"id\"", action));
    error = action == "connect" ? device.connectCall(id) : device.endCall(id);
  } else {
    return SimResult::failure("\"action\" must be incoming, outgoing, connect or end");
  }
  if (error) return SimResult::failure(*error);
  return SimResult::success({{"id", id}});
}

SimResult statusBarCommand(Device& device, const Value& request) {
  auto height = request.find("height");
  auto hidden = request.find("hidden");
  // A null value counts as not given, as it does in optionalText.
  const bool hasHeight = height != request.end() && !height->is_null();
  const bool hasHidden = hidden != request.end() && !hidden->is_null();
  if (!hasHeight && !hasHidden) return SimResult::failure("statusbar needs \"height\" or \"hidden\"");
  if (hasHidden && !hidden->is_boolean()) return SimResult::failure("\"hidden\" must be true or false");
  if (hasHeight) {
    if (!height->is_number()) return SimResult::failure("\"height\" must be a number");
    const double value = height->get<double>();
    const double screen = device.screenBounds().height();
    // The finite check is needed for NaN, which is neither below 0 nor above the screen height and
    // would pass both comparisons. 0 and the full screen height are accepted.
    if (!std::isfinite(value) || value < 0 || value > screen) {
      return SimResult::failure(fmt::format("\"height\" must be from 0 to the screen height ({})", screen));
    }
  }
  // Both are checked before either is applied, so a refused command changes nothing.
  if (hasHeight) device.setStatusBarHeight(height->get<double>());
  if (hasHidden) device.setStatusBarHidden(hidden->get<bool>());
  // Both values are read back from the device, so the reply shows the whole state even when the
  // request set only one of them.
  return SimResult::success({{"height", device.statusBarHeight()}, {"hidden", device.statusBarHidden()}});
}

SimResult openedCommand(Device& device) {
  // Starting from an array makes the reply an empty list, not null, when no URL has been opened.
  Value urls = Value::array();
  for (const auto& opened : device.openedURLs()) urls.push_back({{"url", opened.url}, {"accepted", opened.accepted}});
  return SimResult::success({{"urls", std::move(urls)}});
}

}  // namespace

void addDeviceSimHandlers(SimServer& server, Device& device) {
  server.setHandler("call", [&device](const Value& r) { return callCommand(device, r); });
  server.setHandler("statusbar", [&device](const Value& r) { return statusBarCommand(device, r); });
  server.setHandler("opened", [&device](const Value&) { return openedCommand(device); });
}

void addApplicationSimHandlers(SimServer& server, SimApplicationHooks hooks) {
  // A hook that is not set leaves its command unregistered, so a host offers only what it
  // supports.
  if (hooks.openURL) {
    // The hook is copied into the handler because `hooks` is gone once this function returns,
    // while the handler runs later.
    server.setHandler("openurl", [hook = hooks.openURL](const Value& request) {
      std::string text, source;
      if (auto error = optionalText(request, "url", &text)) return SimResult::failure(*error);
      if (auto error = optionalText(request, "source", &source)) return SimResult::failure(*error);
      if (text.empty()) return SimResult::failure("openurl needs a \"url\"");
      auto url = URL::parse(text);
      // Text such as "page.html" has no scheme and is refused before the hook sees it.
      if (!url || url->scheme().empty()) return SimResult::failure(fmt::format("'{}' is not an absolute URL", text));
      if (auto error = hook(*url, source)) return SimResult::failure(*error);
      return SimResult::success({{"url", url->absoluteString()}});
    });
  }
  if (hooks.changeState) {
    server.setHandler("app", [hook = hooks.changeState](const Value& request) {
      static constexpr std::array<std::string_view, 5> kStates = {"background", "foreground", "active", "resign",
                                                                  "terminate"};
      std::string state;
      if (auto error = optionalText(request, "state", &state)) return SimResult::failure(*error);
      // A request without "state" leaves the text empty, which is not in the list, so this check
      // covers the missing key as well. The hook therefore receives one of the five names and
      // nothing else.
      if (std::find(kStates.begin(), kStates.end(), state) == kStates.end()) {
        return SimResult::failure("\"state\" must be background, foreground, active, resign or terminate");
      }
      if (auto error = hook(state)) return SimResult::failure(*error);
      return SimResult::success({{"state", state}});
    });
  }
  if (hooks.memoryWarning) {
    server.setHandler("memory-warning", [hook = hooks.memoryWarning](const Value&) {
      // This hook reports no error, so the command succeeds once it returns.
      hook();
      return SimResult::success();
    });
  }
}

}  // namespace lumora
