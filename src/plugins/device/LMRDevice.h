// Describes the device to the web application: maker, machine name, platform,
// system version, an identifier stable for this installation and the framework's
// version.
//
//   getDeviceInfo: answers the description (a dictionary, see deviceProperties).
#pragma once

#include <string>

#include "bridge/LMRPlugin.h"

namespace lumora {
class UserDefaults;
}

class LMRDevice : public LMRPlugin {
 public:
  static constexpr const char* kMachineIdPath = "/etc/machine-id";

  void getDeviceInfo(const LMRInvokedUrlCommand& command);

  // {"manufacturer", "model", "platform", "version", "uuid", "lumora", "isVirtual",
  // "isiOSAppOnMac"}.
  lumora::Value deviceProperties();

  // The installation identifier: the text stored under "LMRUUID" in `defaults`;
  // on first use the vendor identifier (or, without one, a new random UUID), which
  // is then stored. Without a defaults store the identifier is made afresh.
  static std::string uniqueAppInstanceIdentifier(const std::shared_ptr<lumora::UserDefaults>& defaults,
                                                 const std::string& machineIdPath = kMachineIdPath);
  std::string uniqueAppInstanceIdentifier();

  static bool isVirtual() { return false; }
  static bool isiOSAppOnMac() { return false; }
  // "7.1.1".
  static std::string lumoraVersion();
  // The simulated device's hardware model, for example "iPhone12,8" (the one of
  // the screen profile chosen with `lumora run --device`).
  static std::string modelVersion();

  // The identifier of this application on this machine: the SHA-256 digest of the
  // machine id read from `machineIdPath` followed by the bundle identifier, its
  // first 16 bytes written as an upper-case UUID. The machine id itself cannot be
  // read back from it, and every application sees a different one. Empty when the
  // file holds no machine id.
  static std::string vendorIdentifier(const std::string& machineIdPath, const std::string& bundleIdentifier);
};
