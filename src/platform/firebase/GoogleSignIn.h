// The Google-account sign-in client as the plugin's URL hand-over sees it.
#pragma once

#include <memory>

#include "platform/foundation/URL.h"

namespace lumora::firebase {

class GoogleSignIn {
 public:
  virtual ~GoogleSignIn() = default;
  // The shared client; until a signing-in client is set, one that takes no URL.
  static std::shared_ptr<GoogleSignIn> sharedInstance();
  static void setSharedInstance(std::shared_ptr<GoogleSignIn> client);
  // A URL opened in the app; true when it belonged to a sign-in under way.
  virtual bool handleURL(const URL& url) { return false; }
};

}  // namespace lumora::firebase
