// The commands of `lumora sim` as the app answers them. Those that only touch the
// device ("call", "statusbar", "opened") are complete here; those that need the
// application ("openurl", "app", "memory-warning") check their arguments here and
// leave the work to hooks that the application provides.
//
// Requests (one JSON object per line):
//   {"command":"call","action":"incoming"|"outgoing"[,"id":ID]}  -> {"ok":true,"id":ID}
//   {"command":"call","action":"connect"|"end"|"hold"|"resume","id":ID} -> {"ok":true,"id":ID}
//   {"command":"statusbar"[,"height":N][,"hidden":true|false]}    -> {"ok":true,"height":N,"hidden":B}
//   {"command":"opened"}  -> {"ok":true,"urls":[{"url":U,"accepted":B},...]}
//   {"command":"receipt","kind":"none"|"store"|"sandbox"}        -> {"ok":true,"kind":K}
//   {"command":"phone","available":B}                             -> {"ok":true,"available":B}
//   {"command":"system"[,"version":V][,"model":M]}                -> {"ok":true,"version":V,"model":M}
//   {"command":"rotate","orientation":"portrait"|"landscape-left"|"landscape-right"|"upside-down"}
//     -> {"ok":true,"orientation":O,"interface":I}: the device turned to O; the interface
//     (I, one of the same names, told by the device orientation that gives it) follows
//     where the app's top screen supports it and otherwise stays.
//   {"command":"openurl","url":URL[,"source":APP]}
//   {"command":"app","state":"background"|"foreground"|"active"|"resign"|"terminate"}
//   {"command":"memory-warning"}
//   {"command":"browser","action":"close"|"back"|"forward"|"swipe"}  (answered by the
//     in-app browser plugin through SimServer::setSharedHandler)
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/URL.h"
#include "platform/uikit/Device.h"
#include "platform/sim/SimServer.h"

namespace lumora {

void addDeviceSimHandlers(SimServer& server, Device& device = Device::current());

// What the "system" command takes: a version of one to three numbers ("17", "16.4.1"),
// and a model identifier of 1 to 64 letters, digits and ",._-" ("iPhone15,2").
bool isSimSystemVersion(std::string_view version);
bool isSimModel(std::string_view model);
// The interface orientation that a device orientation of `lumora sim rotate` gives
// (the device turned to its left shows the interface's landscape-right), or nothing
// for an unknown name.
std::optional<ui::InterfaceOrientation> simDeviceOrientation(std::string_view name);

// The application's part. A hook answers an error text, or nothing when it has
// done the work; hooks run on the main thread and must not end the process or
// destroy the server before they return (terminate at a later turn instead).
// Commands whose hook is empty are not registered.
struct SimApplicationHooks {
  std::function<std::optional<std::string>(const URL& url, const std::string& sourceApplication)> openURL;
  // state: one of "background", "foreground", "active", "resign", "terminate".
  std::function<std::optional<std::string>(const std::string& state)> changeState;
  std::function<void()> memoryWarning;
};

void addApplicationSimHandlers(SimServer& server, SimApplicationHooks hooks);

}  // namespace lumora
