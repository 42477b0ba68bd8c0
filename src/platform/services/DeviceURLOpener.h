// Opening URLs in other applications on the simulated device: every request is
// recorded on the device, which decides by the URL's scheme whether some
// application opens it. With `openExternally`, URLs the device accepts are also
// handed to the desktop's default handler for them (through GIO).
#pragma once

#include <atomic>
#include <functional>

#include "platform/foundation/URL.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Application.h"

namespace lumora {

class DeviceURLOpener : public ui::URLOpener {
 public:
  explicit DeviceURLOpener(Device& device = Device::current(), bool openExternally = false);

  // Whether an application on the device opens URLs of this scheme. Any thread.
  bool canOpenURL(const URL& url) override;

  // Asks the device to open `url`. The completion runs on the main thread at a
  // later turn, with whether the URL was accepted. Callable from any thread.
  void openURL(const URL& url, std::function<void(bool)> completion) override;

  bool openExternally() const { return openExternally_; }
  void setOpenExternally(bool value) { openExternally_ = value; }

 private:
  Device& device_;
  std::atomic<bool> openExternally_;
};

}  // namespace lumora
