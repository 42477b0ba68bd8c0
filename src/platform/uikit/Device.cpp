/*
 * Keeps the simulated phone's state behind mutex_ and tells listeners about changes to calls,
 * status bar and application state. A change with listeners takes changeMutex_ first, edits the
 * state under mutex_, releases mutex_ and then calls a snapshot of the listeners while
 * changeMutex_ is still held. Setters that notify nobody take mutex_ alone. Getters return copies,
 * so a caller holds no reference into the guarded state.
 */
#include "platform/uikit/Device.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/foundation/SecureRandom.h"

namespace lumora {
namespace {

constexpr const char* kDefaultSystemVersion = "17.0";
// Counted in bytes, so an id with multi-byte characters reaches the limit sooner.
constexpr std::size_t kMaxCallIdLength = 128;

// Schemes that a phone opens out of the box. The telephone ones need the phone.
const std::vector<std::string>& defaultSchemes() {
  static const std::vector<std::string> schemes = {
      "tel", "telprompt", "http", "https", "mailto", "sms", "facetime", "facetime-audio", "maps"};
  return schemes;
}

// A phone with each profile's screen: "phone" the 4.7-inch size, "wide" the
// 5.5-inch one, "notched" the 5.8-inch one with rounded corners.
constexpr std::pair<std::string_view, std::string_view> kProfileModels[] = {
    {"phone", "iPhone12,8"},
    {"wide", "iPhone10,2"},
    {"notched", "iPhone12,3"},
};

bool isPhoneScheme(std::string_view scheme) { return scheme == "tel" || scheme == "telprompt"; }

// Folds ASCII letters only and ignores the locale, so a scheme gets the same key everywhere: "TEL"
// becomes "tel".
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool validCallId(std::string_view id) {
  if (id.empty() || id.size() > kMaxCallIdLength) return false;
  // The cast matters where char is signed: bytes from 0x80 up would be negative and fail the
  // comparison. With it they pass, while the space, control characters and 0x7f are refused.
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7f; });
}

}  // namespace

Device& Device::current() {
  // Allocated once and never deleted, so the device can still be used while other static objects
  // are destroyed at exit.
  static auto* device = new Device();
  return *device;
}

// Takes no lock although resetLocked() expects one: no other thread can know the object yet.
Device::Device() { resetLocked(); }

// The caller must hold mutex_. listeners_ and nextToken_ are left alone on purpose of the reset
// contract, so tokens handed out earlier stay valid and unique.
void Device::resetLocked() {
  systemVersion_ = kDefaultSystemVersion;
  // The dereference relies on the first profile name being one that profileNamed() knows.
  profile_ = *ui::Screen::profileNamed(ui::Screen::profileNames().front());
  model_ = modelOfProfile(profile_.name);
  desktopWebView_ = false;
  statusBarHeight_ = profile_.statusBarHeight;
  statusBarHidden_ = false;
  calls_.clear();
  openableSchemes_ = {defaultSchemes().begin(), defaultSchemes().end()};
  phoneAvailable_ = true;
  opened_.clear();
  receipt_ = ReceiptKind::None;
  applicationState_ = ApplicationState::Inactive;
}

void Device::reset() {
  // Waits until a delivery running on another thread has finished, so the state is not reset
  // between a change and its listeners.
  std::lock_guard change(changeMutex_);
  std::lock_guard lock(mutex_);
  resetLocked();
}

// --- System -----------------------------------------------------------------

std::string Device::systemVersion() const {
  std::lock_guard lock(mutex_);
  return systemVersion_;
}

void Device::setSystemVersion(std::string version) {
  std::lock_guard lock(mutex_);
  systemVersion_ = std::move(version);
}

std::string Device::model() const {
  std::lock_guard lock(mutex_);
  return model_;
}

void Device::setModel(std::string model) {
  std::lock_guard lock(mutex_);
  model_ = std::move(model);
}

bool Device::desktopWebView() const {
  std::lock_guard lock(mutex_);
  return desktopWebView_;
}

void Device::setDesktopWebView(bool desktop) {
  std::lock_guard lock(mutex_);
  desktopWebView_ = desktop;
}

std::string Device::modelOfProfile(std::string_view profileName) {
  for (const auto& [profile, model] : kProfileModels) {
    if (profile == profileName) return std::string(model);
  }
  // An unknown profile gets the same model as "phone".
  return "iPhone12,8";
}

// --- Screen and status bar ----------------------------------------------------

ScreenProfile Device::screenProfile() const {
  std::lock_guard lock(mutex_);
  return profile_;
}

// Replaces any height or model set before, so setStatusBarHeight() and setModel() must come after
// it to last. The hidden flag is kept. Listeners are told even when the same profile is chosen
// again.
bool Device::setScreenProfile(std::string_view name) {
  auto profile = ui::Screen::profileNamed(name);
  if (!profile) return false;
  std::lock_guard change(changeMutex_);
  {
    // Profile, height and model change under one lock, so no single read of the frame can combine
    // the old width with the new height.
    std::lock_guard lock(mutex_);
    profile_ = *profile;
    statusBarHeight_ = profile->statusBarHeight;
    model_ = modelOfProfile(profile->name);
  }
  // Called after mutex_ is released: it is not recursive, and a listener that reads the frame
  // would otherwise deadlock.
  notifyStatusBar();
  return true;
}

ui::Rect Device::screenBounds() const {
  std::lock_guard lock(mutex_);
  return {0, 0, profile_.size.width, profile_.size.height};
}

ui::Rect Device::statusBarFrame() const {
  std::lock_guard lock(mutex_);
  if (statusBarHidden_) return {};
  return {0, 0, profile_.size.width, statusBarHeight_};
}

double Device::statusBarHeight() const {
  std::lock_guard lock(mutex_);
  return statusBarHeight_;
}

bool Device::statusBarHidden() const {
  std::lock_guard lock(mutex_);
  return statusBarHidden_;
}

bool Device::setStatusBarHeight(double height) {
  std::lock_guard change(changeMutex_);
  {
    std::lock_guard lock(mutex_);
    // The finite test is needed for NaN, which would slip through both comparisons. Zero and the
    // full screen height are allowed.
    if (!std::isfinite(height) || height < 0 || height > profile_.size.height) return false;
    // An unchanged height counts as success but is not announced.
    if (height == statusBarHeight_) return true;
    statusBarHeight_ = height;
  }
  notifyStatusBar();
  return true;
}

void Device::setStatusBarHidden(bool hidden) {
  std::lock_guard change(changeMutex_);
  {
    std::lock_guard lock(mutex_);
    if (hidden == statusBarHidden_) return;
    statusBarHidden_ = hidden;
  }
  notifyStatusBar();
}

// --- Calls ----------------------------------------------------------------------

std::vector<Call> Device::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<Call> Device::call(std::string_view uuid) const {
  std::lock_guard lock(mutex_);
  for (const auto& c : calls_) {
    if (c.uuid == uuid) return c;
  }
  return std::nullopt;
}

// Checks the id, adds the call and then announces it. The duplicate check and the insertion share
// one lock, so two threads cannot both start a call with the same id.
std::optional<std::string> Device::startCall(bool outgoing, std::string uuid, Call* started) {
  std::lock_guard change(changeMutex_);
  Call call;
  {
    std::lock_guard lock(mutex_);
    if (uuid.empty()) {
      uuid = makeUUIDString();
    } else if (!validCallId(uuid)) {
      return "a call id is 1 to 128 printable characters without spaces";
    }
    for (const auto& c : calls_) {
      if (c.uuid == uuid) return "there is already a call with id " + uuid;
    }
    call.uuid = std::move(uuid);
    call.outgoing = outgoing;
    calls_.push_back(call);
  }
  // Filled before the listeners run, so it holds the call as started even if a listener connects
  // or ends it at once.
  if (started) *started = call;
  notifyCall(call);
  return std::nullopt;
}

std::optional<std::string> Device::connectCall(std::string_view uuid) {
  std::lock_guard change(changeMutex_);
  Call call;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.uuid == uuid; });
    if (it == calls_.end()) return "no current call with id " + std::string(uuid);
    // Connecting twice is an error, whereas repeating a hold state in setCallOnHold() is a silent
    // success.
    if (it->hasConnected) return "call " + std::string(uuid) + " is already connected";
    it->hasConnected = true;
    call = *it;
  }
  notifyCall(call);
  return std::nullopt;
}

std::optional<std::string> Device::endCall(std::string_view uuid) {
  std::lock_guard change(changeMutex_);
  Call call;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.uuid == uuid; });
    if (it == calls_.end()) return "no current call with id " + std::string(uuid);
    it->hasEnded = true;
    it->onHold = false;
    // The copy must be taken before erase, which invalidates the iterator. Listeners get this copy
    // with hasEnded set, while calls() no longer lists the call and its id may be used again.
    call = *it;
    calls_.erase(it);
  }
  notifyCall(call);
  return std::nullopt;
}

std::optional<std::string> Device::setCallOnHold(std::string_view uuid, bool onHold) {
  std::lock_guard change(changeMutex_);
  Call call;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.uuid == uuid; });
    if (it == calls_.end()) return "no current call with id " + std::string(uuid);
    // Only a connected call can be held or resumed; one that is still ringing or dialling gives an
    // error.
    if (!it->hasConnected) return "call " + std::string(uuid) + " is not connected";
    if (it->onHold == onHold) return std::nullopt;
    it->onHold = onHold;
    call = *it;
  }
  notifyCall(call);
  return std::nullopt;
}

// --- Opening URLs -----------------------------------------------------------------

bool Device::canOpenScheme(std::string_view scheme) const {
  const std::string key = lower(scheme);
  std::lock_guard lock(mutex_);
  // The phone switch overrides the set without editing it. With the phone off, "tel" is refused
  // even after setCanOpenScheme("tel", true), and switching it back on restores the earlier
  // answer.
  if (isPhoneScheme(key) && !phoneAvailable_) return false;
  return openableSchemes_.count(key) > 0;
}

void Device::setCanOpenScheme(std::string_view scheme, bool canOpen) {
  const std::string key = lower(scheme);
  if (key.empty()) return;
  std::lock_guard lock(mutex_);
  if (canOpen) {
    openableSchemes_.insert(key);
  } else {
    openableSchemes_.erase(key);
  }
}

bool Device::phoneAvailable() const {
  std::lock_guard lock(mutex_);
  return phoneAvailable_;
}

void Device::setPhoneAvailable(bool available) {
  std::lock_guard lock(mutex_);
  phoneAvailable_ = available;
}

void Device::recordOpenedURL(std::string url, bool accepted) {
  std::lock_guard lock(mutex_);
  // Makes room before adding, so the list never exceeds the limit: the 1001st URL pushes out the
  // first.
  if (opened_.size() >= kMaxOpenedURLs) opened_.erase(opened_.begin());
  opened_.push_back({std::move(url), accepted});
}

std::vector<OpenedURL> Device::openedURLs() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

// --- Receipt and application state -----------------------------------------------

ReceiptKind Device::receipt() const {
  std::lock_guard lock(mutex_);
  return receipt_;
}

void Device::setReceipt(ReceiptKind kind) {
  std::lock_guard lock(mutex_);
  receipt_ = kind;
}

std::string Device::receiptFileName() const {
  // Reads through receipt(), which takes mutex_ itself, so this must not be called with mutex_
  // held.
  switch (receipt()) {
    case ReceiptKind::None: return {};
    case ReceiptKind::Store: return "receipt";
    case ReceiptKind::Sandbox: return "sandboxReceipt";
  }
  return {};
}

ApplicationState Device::applicationState() const {
  std::lock_guard lock(mutex_);
  return applicationState_;
}

void Device::setApplicationState(ApplicationState state) {
  std::lock_guard change(changeMutex_);
  {
    std::lock_guard lock(mutex_);
    // Setting the current state again is not announced.
    if (state == applicationState_) return;
    applicationState_ = state;
  }
  for (const auto& l : listenersSnapshot()) {
    if (l->applicationState && l->alive) l->applicationState(state);
  }
}

// --- Listeners ----------------------------------------------------------------------

std::uint64_t Device::addListener(std::shared_ptr<Listener> listener) {
  std::lock_guard lock(mutex_);
  // Tokens start at 1 and are not reused after a removal, so an old token cannot remove a newer
  // listener.
  listener->token = nextToken_++;
  listeners_.push_back(listener);
  return listener->token;
}

std::uint64_t Device::addCallListener(CallListener listener) {
  auto l = std::make_shared<Listener>();
  l->call = std::move(listener);
  return addListener(std::move(l));
}

std::uint64_t Device::addStatusBarListener(StatusBarListener listener) {
  auto l = std::make_shared<Listener>();
  l->statusBar = std::move(listener);
  return addListener(std::move(l));
}

std::uint64_t Device::addApplicationStateListener(ApplicationStateListener listener) {
  auto l = std::make_shared<Listener>();
  l->applicationState = std::move(listener);
  return addListener(std::move(l));
}

void Device::removeListener(std::uint64_t token) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(listeners_.begin(), listeners_.end(),
                         [&](const auto& l) { return l->token == token; });
  // An unknown or already removed token is ignored. For a known one, the alive flag is cleared
  // because a running delivery may still hold the listener in its snapshot and must skip it.
  if (it == listeners_.end()) return;
  (*it)->alive = false;
  listeners_.erase(it);
}

// The copy lets listeners be added or removed while a delivery walks it, and its shared pointers
// keep a listener alive even when it removes itself during its own call.
std::vector<std::shared_ptr<Device::Listener>> Device::listenersSnapshot() const {
  std::lock_guard lock(mutex_);
  return listeners_;
}

void Device::notifyCall(const Call& call) {
  for (const auto& l : listenersSnapshot()) {
    // Each registered listener has one of the three callbacks set, so the others are empty and
    // must be tested. The alive test comes right before the call to catch removals made earlier in
    // the same delivery.
    if (l->call && l->alive) l->call(call);
  }
}

void Device::notifyStatusBar() {
  for (const auto& l : listenersSnapshot()) {
    if (l->statusBar && l->alive) l->statusBar();
  }
}

}  // namespace lumora
