/*
 * Answers script's questions about calls in progress and the install source, and turns down the
 * update actions. Every action replies synchronously through send, under the callback id of its
 * own command. The only state kept between commands is the call observer, which isInCall creates
 * on first use.
 */
#include "plugins/update/LMRInAppUpdate.h"

#include <algorithm>

#include "platform/uikit/Device.h"

LMR_REGISTER_PLUGIN(LMRInAppUpdate) {
  actions.add("isInCall", &LMRInAppUpdate::isInCall);
  actions.add("getInstallerPackage", &LMRInAppUpdate::getInstallerPackage);
  actions.add("startUpdate", &LMRInAppUpdate::startUpdate);
  actions.add("checkForUpdate", &LMRInAppUpdate::checkForUpdate);
  actions.add("completeUpdate", &LMRInAppUpdate::completeUpdate);
}

void LMRInAppUpdate::send(const LMRInvokedUrlCommand& command, const std::shared_ptr<const LMRPluginResult>& result) {
  // Without a command delegate the result is dropped silently.
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, command.callbackId());
}

void LMRInAppUpdate::isInCall(const LMRInvokedUrlCommand& command) {
  if (!callObserver_) callObserver_ = lumora::CallObserver::create();
  const auto calls = callObserver_->calls();
  // Counts ringing and dialling calls as well as connected ones, since only hasEnded is tested.
  // One ended call plus one ringing call gives true; an empty list gives false.
  const bool inCall = std::ranges::any_of(calls, [](const lumora::Call& call) { return !call.hasEnded; });
  send(command, LMRPluginResult::messageAsBool(LMRCommandStatusOK, inCall));
}

void LMRInAppUpdate::getInstallerPackage(const LMRInvokedUrlCommand& command) {
  const std::string receipt = lumora::Device::current().receiptFileName();
  // Must be tested first, because the last branch takes every other name and would report a
  // missing receipt as an App Store install.
  if (receipt.empty()) {
    send(command, LMRPluginResult::resultWithStatus(LMRCommandStatusOK));
  } else if (receipt == "sandboxReceipt") {
    send(command, LMRPluginResult::messageAsString(LMRCommandStatusOK, "com.apple.TestFlight"));
  } else {
    send(command, LMRPluginResult::messageAsString(LMRCommandStatusOK, "com.apple.AppStore"));
  }
}

void LMRInAppUpdate::notSupported(const LMRInvokedUrlCommand& command) {
  // Shared by the three update actions, so script gets the same error text whichever it calls.
  send(command, LMRPluginResult::messageAsString(LMRCommandStatusError, "not supported on iOS"));
}

void LMRInAppUpdate::startUpdate(const LMRInvokedUrlCommand& command) { notSupported(command); }
void LMRInAppUpdate::checkForUpdate(const LMRInvokedUrlCommand& command) { notSupported(command); }
void LMRInAppUpdate::completeUpdate(const LMRInvokedUrlCommand& command) { notSupported(command); }
