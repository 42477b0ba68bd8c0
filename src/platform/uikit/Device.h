// The simulated device: what the operating system of a phone would decide and the
// app can only read. One process-wide object (Device::current()), driven by tests
// and by `lumora sim`; every operation is safe from any thread.
//
// Listeners are called on the thread that made the change, after the change is
// visible to readers, and in the order in which changes were made. A listener may
// read or change the device itself, but must not wait for another thread that
// changes the device (hand such work to a queue instead).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uikit/Application.h"
#include "platform/uikit/Geometry.h"
#include "platform/uikit/Screen.h"

namespace lumora {

// One telephone call as the call observer reports it: a snapshot taken at a change.
struct Call {
  std::string uuid;  // identifier, unique among the current calls
  bool outgoing = false;
  bool onHold = false;
  bool hasConnected = false;
  bool hasEnded = false;
  bool operator==(const Call&) const = default;
};

// Where the app was installed from, as told by its App Store receipt.
enum class ReceiptKind {
  None,     // no receipt file
  Store,    // a receipt named "receipt": installed from the App Store
  Sandbox,  // a receipt named "sandboxReceipt": installed through TestFlight
};

using ui::ApplicationState;
using ui::ScreenProfile;

// A URL that the app asked the system to open in another application.
struct OpenedURL {
  std::string url;
  bool accepted = false;  // whether the device could open it
  bool operator==(const OpenedURL&) const = default;
};

class Device {
 public:
  // The process-wide device.
  static Device& current();

  Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Back to the state of a new device. Listeners stay registered and are not told.
  void reset();

  // System.
  std::string systemVersion() const;
  void setSystemVersion(std::string version);
  // The hardware model identifier, in the form "iPhone12,8". Each screen profile
  // comes with the model of a phone of that screen; setScreenProfile() sets it.
  std::string model() const;
  void setModel(std::string model);
  static std::string modelOfProfile(std::string_view profileName);
  // Whether web views show their pages the plain desktop web view (`lumora run
  // --device desktop`) instead of the simulated phone: its user agent, screen,
  // scale and touch. False on a new device.
  bool desktopWebView() const;
  void setDesktopWebView(bool desktop);

  // Screen and status bar. Profiles are those of the window model's screen
  // ("phone" first). The status bar frame spans the screen's width at the top;
  // while the status bar is hidden the frame is empty (all zero), as the platform
  // reports it. Choosing a profile also sets the status bar height.
  ScreenProfile screenProfile() const;
  bool setScreenProfile(std::string_view name);  // false for an unknown name
  ui::Rect screenBounds() const;
  ui::Rect statusBarFrame() const;
  double statusBarHeight() const;  // the height shown when not hidden
  bool statusBarHidden() const;
  // Heights must be finite, not negative and not taller than the screen.
  bool setStatusBarHeight(double height);
  void setStatusBarHidden(bool hidden);

  // Calls. Only calls that have not ended are held: ending a call reports it with
  // hasEnded set and removes it. Operations on calls answer an error text, or
  // nothing on success.
  std::vector<Call> calls() const;
  std::optional<Call> call(std::string_view uuid) const;
  // Starts a ringing (incoming) or dialling (outgoing) call. An empty `uuid`
  // makes a new random one. The started call is stored in `started`.
  std::optional<std::string> startCall(bool outgoing, std::string uuid = {}, Call* started = nullptr);
  std::optional<std::string> connectCall(std::string_view uuid);
  std::optional<std::string> endCall(std::string_view uuid);
  std::optional<std::string> setCallOnHold(std::string_view uuid, bool onHold);

  // URL schemes that some application on the device opens (lower case). Telephone
  // schemes belong to the phone and go with setPhoneAvailable(false).
  bool canOpenScheme(std::string_view scheme) const;
  void setCanOpenScheme(std::string_view scheme, bool canOpen);
  bool phoneAvailable() const;
  void setPhoneAvailable(bool available);

  // URLs that the app asked the system to open, oldest first. The list keeps the
  // latest kMaxOpenedURLs entries.
  static constexpr std::size_t kMaxOpenedURLs = 1000;
  void recordOpenedURL(std::string url, bool accepted);
  std::vector<OpenedURL> openedURLs() const;

  ReceiptKind receipt() const;
  void setReceipt(ReceiptKind kind);
  // "receipt", "sandboxReceipt", or empty when there is none.
  std::string receiptFileName() const;

  ApplicationState applicationState() const;
  void setApplicationState(ApplicationState state);

  // Listeners; each returns a token for removeListener.
  using CallListener = std::function<void(const Call&)>;
  using StatusBarListener = std::function<void()>;
  using ApplicationStateListener = std::function<void(ApplicationState)>;
  std::uint64_t addCallListener(CallListener listener);
  std::uint64_t addStatusBarListener(StatusBarListener listener);
  std::uint64_t addApplicationStateListener(ApplicationStateListener listener);
  // Safe at any time, also from inside a listener: once it returns, the listener
  // is not called again (unless another thread is calling it at that moment).
  void removeListener(std::uint64_t token);

 private:
  struct Listener {
    std::uint64_t token = 0;
    CallListener call;
    StatusBarListener statusBar;
    ApplicationStateListener applicationState;
    std::atomic<bool> alive{true};
  };

  void resetLocked();
  std::uint64_t addListener(std::shared_ptr<Listener> listener);
  std::vector<std::shared_ptr<Listener>> listenersSnapshot() const;
  void notifyCall(const Call& call);
  void notifyStatusBar();

  // Held while a change is made and its listeners run, so that deliveries come in
  // the order of the changes. Never taken while `mutex_` is held.
  std::recursive_mutex changeMutex_;
  mutable std::mutex mutex_;
  std::string systemVersion_;
  std::string model_;
  bool desktopWebView_ = false;
  ScreenProfile profile_;
  double statusBarHeight_ = 0;
  bool statusBarHidden_ = false;
  std::vector<Call> calls_;
  std::set<std::string, std::less<>> openableSchemes_;
  bool phoneAvailable_ = true;
  std::vector<OpenedURL> opened_;
  ReceiptKind receipt_ = ReceiptKind::None;
  ApplicationState applicationState_ = ApplicationState::Inactive;
  std::vector<std::shared_ptr<Listener>> listeners_;
  std::uint64_t nextToken_ = 1;
};

}  // namespace lumora
