/*
 * Turns JSON requests into calls on the simulated device or on hooks of the application, and the
 * outcome into a SimResult. The two registration functions at the end bind command names on a
 * SimServer to the functions above them. Commands with arguments check them all before they act,
 * so a malformed request leaves the device as it was. The device handlers hold the Device by
 * reference, so it must outlive their registration, while the application handlers own copies of
 * their hooks. Rotation goes through the shared application instead of a Device.
 */
#include "platform/sim/SimHandlers.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

namespace lumora {
namespace {

// Answers the error, not the text. A missing or null key is no error and leaves *out untouched, so
// callers that start with an empty string read "empty" as "not given". A value of another type is
// refused: {"id":5} gives the error "id" must be text.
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
  // Collects the device's own refusal from whichever branch runs, so that one check after the
  // branches turns it into a failure.
  std::optional<std::string> error;
  if (action == "incoming" || action == "outgoing") {
    Call started;
    error = device.startCall(action == "outgoing", id, &started);
    // The answer must name the call as the device knows it, so the uuid filled in by startCall
    // replaces the requested id, which may have been empty.
    id = started.uuid;
  } else if (action == "connect" || action == "end" || action == "hold" || action == "resume") {
    // These four actions address an existing call, so unlike incoming and outgoing they cannot go
    // on without an id.
    if (id.empty()) return SimResult::failure(fmt::format("call {} needs an \"id\"", action));
    // Hold and resume share the last branch: "resume" makes the comparison with "hold" false,
    // which takes the call off hold.
    if (action == "connect") error = device.connectCall(id);
    else if (action == "end") error = device.endCall(id);
    else error = device.setCallOnHold(id, action == "hold");
  } else {
    return SimResult::failure("\"action\" must be incoming, outgoing, connect, end, hold or resume");
  }
  if (error) return SimResult::failure(*error);
  return SimResult::success({{"id", id}});
}

SimResult statusBarCommand(Device& device, const Value& request) {
  auto height = request.find("height");
  auto hidden = request.find("hidden");
  // Null counts as not given, so {"height":null} alone is refused in the same way as a request
  // with neither key.
  const bool hasHeight = height != request.end() && !height->is_null();
  const bool hasHidden = hidden != request.end() && !hidden->is_null();
  if (!hasHeight && !hasHidden) return SimResult::failure("statusbar needs \"height\" or \"hidden\"");
  if (hasHidden && !hidden->is_boolean()) return SimResult::failure("\"hidden\" must be true or false");
  if (hasHeight) {
    if (!height->is_number()) return SimResult::failure("\"height\" must be a number");
    const double value = height->get<double>();
    const double screen = device.screenBounds().height();
    // The finite test is needed beside the range: both comparisons are false for NaN, which would
    // otherwise pass. The limits themselves, 0 and the full screen height, are accepted.
    if (!std::isfinite(value) || value < 0 || value > screen) {
      return SimResult::failure(fmt::format("\"height\" must be from 0 to the screen height ({})", screen));
    }
  }
  // Both are checked before either is applied, so a refused command changes nothing.
  if (hasHeight) device.setStatusBarHeight(height->get<double>());
  if (hasHidden) device.setStatusBarHidden(hidden->get<bool>());
  // Both values are read back from the device, so a request that sets just one of them still
  // learns the other.
  return SimResult::success({{"height", device.statusBarHeight()}, {"hidden", device.statusBarHidden()}});
}

SimResult receiptCommand(Device& device, const Value& request) {
  static constexpr std::pair<std::string_view, ReceiptKind> kKinds[] = {
      {"none", ReceiptKind::None}, {"store", ReceiptKind::Store}, {"sandbox", ReceiptKind::Sandbox}};
  std::string kind;
  if (auto error = optionalText(request, "kind", &kind)) return SimResult::failure(*error);
  // Names must match exactly. A missing "kind" leaves the text empty, which equals no entry and so
  // ends in the failure below.
  for (const auto& [name, value] : kKinds) {
    if (name == kind) {
      device.setReceipt(value);
      return SimResult::success({{"kind", kind}});
    }
  }
  return SimResult::failure("\"kind\" must be none, store or sandbox");
}

SimResult phoneCommand(Device& device, const Value& request) {
  auto available = request.find("available");
  // Unlike the optional texts, this argument is required: null is not a boolean and is refused
  // like a missing key.
  if (available == request.end() || !available->is_boolean()) {
    return SimResult::failure("\"available\" must be true or false");
  }
  device.setPhoneAvailable(available->get<bool>());
  return SimResult::success({{"available", device.phoneAvailable()}});
}

SimResult systemCommand(Device& device, const Value& request) {
  std::string version, model;
  if (auto error = optionalText(request, "version", &version)) return SimResult::failure(*error);
  if (auto error = optionalText(request, "model", &model)) return SimResult::failure(*error);
  // Empty text counts as not given, so {"version":"","model":"iPhone15,2"} changes the model
  // alone, and the answer still reports the current version.
  if (version.empty() && model.empty()) return SimResult::failure("system needs \"version\" or \"model\"");
  if (!version.empty() && !isSimSystemVersion(version)) {
    return SimResult::failure(fmt::format("'{}' is not a system version", version));
  }
  if (!model.empty() && !isSimModel(model)) return SimResult::failure(fmt::format("'{}' is not a model", model));
  // Both are checked before either is applied, so a refused command changes nothing.
  if (!version.empty()) device.setSystemVersion(version);
  if (!model.empty()) device.setModel(model);
  return SimResult::success({{"version", device.systemVersion()}, {"model", device.model()}});
}

// Pairs the name of a device turn with the interface orientation it gives; left and right are
// crossed on purpose. The table is searched in both directions, by name and by value, so each name
// and each value must stay unique.
constexpr std::pair<std::string_view, ui::InterfaceOrientation> kDeviceOrientations[] = {
    {"portrait", ui::InterfaceOrientation::Portrait},
    {"landscape-left", ui::InterfaceOrientation::LandscapeRight},
    {"landscape-right", ui::InterfaceOrientation::LandscapeLeft},
    {"upside-down", ui::InterfaceOrientation::PortraitUpsideDown},
};

// The reverse lookup, used to report the interface in the device's terms: LandscapeRight comes
// back as "landscape-left". A value outside the table is reported as portrait.
std::string_view deviceOrientationName(ui::InterfaceOrientation interface) {
  for (const auto& [name, value] : kDeviceOrientations) {
    if (value == interface) return name;
  }
  return "portrait";
}

// Runs on the main thread, as every command does.
SimResult rotateCommand(const Value& request) {
  std::string name;
  if (auto error = optionalText(request, "orientation", &name)) return SimResult::failure(*error);
  auto orientation = simDeviceOrientation(name);
  if (!orientation) {
    return SimResult::failure("\"orientation\" must be portrait, landscape-left, landscape-right or upside-down");
  }
  // The turn is applied before the screen is read, so "interface" in the answer tells the state
  // after it and may differ from the requested orientation.
  ui::Application::sharedApplication().rotate(*orientation);
  return SimResult::success(
      {{"orientation", name},
       {"interface", std::string(deviceOrientationName(ui::Screen::mainScreen().orientation()))}});
}

SimResult openedCommand(Device& device) {
  // Starts as an explicit array so that a device that has opened nothing answers [] and not null.
  Value urls = Value::array();
  for (const auto& opened : device.openedURLs()) urls.push_back({{"url", opened.url}, {"accepted", opened.accepted}});
  return SimResult::success({{"urls", std::move(urls)}});
}

}  // namespace

bool isSimSystemVersion(std::string_view version) {
  int numbers = 0;
  std::size_t i = 0;
  while (i < version.size()) {
    const std::size_t start = i;
    while (i < version.size() && version[i] >= '0' && version[i] <= '9') ++i;
    if (i == start || i - start > 4 || ++numbers > 3) return false;
    // The increment runs only when the character is a dot, and steps over it; reaching the end
    // there means a trailing dot, as in "17.", which is refused.
    if (i < version.size() && (version[i] != '.' || ++i == version.size())) return false;
  }
  return numbers > 0;
}

bool isSimModel(std::string_view model) {
  // The empty case has to be caught here, because all_of is true for an empty range.
  if (model.empty() || model.size() > 64) return false;
  return std::all_of(model.begin(), model.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ',' || c == '.' ||
           c == '_' || c == '-';
  });
}

std::optional<ui::InterfaceOrientation> simDeviceOrientation(std::string_view name) {
  for (const auto& [known, value] : kDeviceOrientations) {
    if (known == name) return value;
  }
  return std::nullopt;
}

void addDeviceSimHandlers(SimServer& server, Device& device) {
  server.setHandler("rotate", [](const Value& r) { return rotateCommand(r); });
  server.setHandler("call", [&device](const Value& r) { return callCommand(device, r); });
  server.setHandler("statusbar", [&device](const Value& r) { return statusBarCommand(device, r); });
  server.setHandler("opened", [&device](const Value&) { return openedCommand(device); });
  server.setHandler("receipt", [&device](const Value& r) { return receiptCommand(device, r); });
  server.setHandler("phone", [&device](const Value& r) { return phoneCommand(device, r); });
  server.setHandler("system", [&device](const Value& r) { return systemCommand(device, r); });
}

void addApplicationSimHandlers(SimServer& server, SimApplicationHooks hooks) {
  // Without a hook the name stays unregistered, so the server falls back to a shared handler or
  // answers that the command is unknown.
  if (hooks.openURL) {
    server.setHandler("openurl", [hook = hooks.openURL](const Value& request) {
      std::string text, source;
      if (auto error = optionalText(request, "url", &text)) return SimResult::failure(*error);
      if (auto error = optionalText(request, "source", &source)) return SimResult::failure(*error);
      if (text.empty()) return SimResult::failure("openurl needs a \"url\"");
      auto url = URL::parse(text);
      if (!url || url->scheme().empty()) return SimResult::failure(fmt::format("'{}' is not an absolute URL", text));
      // The source is passed on even when the request had none; the hook then gets an empty
      // string.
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
      // Checked here so that the hook sees just these five words; a missing state is empty text
      // and is refused too.
      if (std::find(kStates.begin(), kStates.end(), state) == kStates.end()) {
        return SimResult::failure("\"state\" must be background, foreground, active, resign or terminate");
      }
      if (auto error = hook(state)) return SimResult::failure(*error);
      return SimResult::success({{"state", state}});
    });
  }
  if (hooks.memoryWarning) {
    server.setHandler("memory-warning", [hook = hooks.memoryWarning](const Value&) {
      // This hook reports no error, so the command succeeds whenever the hook returns normally.
      hook();
      return SimResult::success();
    });
  }
}

}  // namespace lumora
