// Whether a call is in progress, where the app was installed from, and the
// in-app update actions, which this platform does not offer.
//
//   isInCall []: OK with true while any call has not ended, else false.
//   getInstallerPackage []: OK with "com.apple.TestFlight" (a "sandboxReceipt"
//     receipt), "com.apple.AppStore" (any other receipt), or no message (none).
//   startUpdate, checkForUpdate, completeUpdate []: error "not supported on iOS".
#pragma once

#include <memory>

#include "bridge/LMRPlugin.h"
#include "platform/services/CallObserver.h"

class LMRInAppUpdate : public LMRPlugin {
 public:
  void isInCall(const LMRInvokedUrlCommand& command);
  void getInstallerPackage(const LMRInvokedUrlCommand& command);
  void startUpdate(const LMRInvokedUrlCommand& command);
  void checkForUpdate(const LMRInvokedUrlCommand& command);
  void completeUpdate(const LMRInvokedUrlCommand& command);

 private:
  void send(const LMRInvokedUrlCommand& command, const std::shared_ptr<const LMRPluginResult>& result);
  void notSupported(const LMRInvokedUrlCommand& command);

  // Made by the first isInCall and only read; it has no delegate.
  std::shared_ptr<lumora::CallObserver> callObserver_;
};
