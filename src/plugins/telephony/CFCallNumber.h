// Places telephone calls by handing a "tel:" URL to the system, and tells script
// whether the device can place calls at all.
//
//   callNumber [number]: OK without message once the system took the URL;
//     error "NoFeatureCallSupported" when the device cannot open telephone URLs,
//     error "CouldNotCallPhoneNumber" when the system refused the URL or no
//     number text was given.
//   isCallSupported []: OK with true or false.
//
// Both actions work on the command delegate's background queue; the URL is
// opened on the main thread through the shared application.
#pragma once

#include <string>
#include <string_view>

#include "bridge/LMRPlugin.h"

class CFCallNumber : public LMRPlugin {
 public:
  // Whether the shared application can open "tel://". Any thread.
  static bool available();
  // The telephone URL text for a number: the number percent-encoded with the URL
  // query set, with "tel:" in front unless it already starts so (case-sensitive).
  static std::string telephoneURLText(std::string_view number);

  void callNumber(const LMRInvokedUrlCommand& command);
  void isCallSupported(const LMRInvokedUrlCommand& command);
};
