/*
 * Connects a plugin to its surroundings: notifications become virtual hook calls, the class record
 * found by run-time type gives the plugin its name and actions, and results go back through the
 * command delegate. The engine, view controller and delegate are held weakly, so each use must
 * cope with their absence. Replies carry state of their own, apart from the plugin, so an answer
 * can still go out after the action has returned or the plugin is gone.
 */
#include "bridge/LMRPlugin.h"

#include <cxxabi.h>

#include <cstdlib>
#include <filesystem>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"

namespace {

// The demangled text is allocated with malloc, so it is copied before the free; if demangling
// fails, the raw type name is returned.
std::string demangle(const char* name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && text ? text : name;
  std::free(text);
  return out;
}

}  // namespace

LMRPlugin::LMRPlugin() = default;

LMRPlugin::~LMRPlugin() {
  if (subscribed_) lumora::NotificationCenter::defaultCenter().removeObserver(this);
}

void LMRPlugin::initWithWebViewEngine(const std::shared_ptr<LMRWebViewEngineProtocol>& engine) {
  auto& center = lumora::NotificationCenter::defaultCenter();
  // Subscribing happens once; a later call only swaps the engine. Ownership is judged at this
  // first call too, so a plugin not yet held by a shared_ptr gets handlers that use the raw
  // pointer and rely on the destructor to remove them.
  if (!subscribed_) {
    subscribed_ = true;
    // Handlers reach the plugin through a weak reference when it is owned by a
    // shared_ptr, so a plugin being destroyed is never called.
    std::weak_ptr<LMRPlugin> weak = weak_from_this();
    bool owned = !weak.expired();
    auto deliver = [this, weak, owned](auto hook) {
      return [this, weak, owned, hook](const lumora::Notification& n) {
        if (owned) {
          if (auto self = weak.lock()) hook(*self, n);
        } else {
          hook(*this, n);
        }
      };
    };
    center.addObserver(this, lumora::kApplicationWillTerminateNotification, nullptr,
                       deliver([](LMRPlugin& p, const lumora::Notification&) { p.onAppTerminate(); }));
    center.addObserver(this, lumora::kApplicationDidReceiveMemoryWarningNotification, nullptr,
                       deliver([](LMRPlugin& p, const lumora::Notification&) { p.onMemoryWarning(); }));
    center.addObserver(this, LMRPluginHandleOpenURLNotification, nullptr,
                       deliver([](LMRPlugin& p, const lumora::Notification& n) { p.handleOpenURL(n); }));
    center.addObserver(this, LMRPluginHandleOpenURLWithAppSourceAndAnnotationNotification, nullptr,
                       deliver([](LMRPlugin& p, const lumora::Notification& n) {
                         p.handleOpenURLWithApplicationSourceAndAnnotation(n);
                       }));
    // Only resets of this plugin's own web view count, not those of another one
    // (an in-app browser's, say). The engine's current view is asked each time.
    center.addObserver(this, LMRPluginResetNotification, nullptr,
                       deliver([](LMRPlugin& p, const lumora::Notification& n) {
                         auto view = p.webView();
                         // Without the null test, a reset posted with no sender would match a
                         // plugin that has no web view.
                         if (view && n.sender == view.get()) p.onReset();
                       }));
  }
  webViewEngine_ = engine;
}

void LMRPlugin::handleOpenURL(const lumora::Notification& notification) {
  if (!notification.objectAs<lumora::URL>()) return;
}

void LMRPlugin::handleOpenURLWithApplicationSourceAndAnnotation(const lumora::Notification& notification) {
  [[maybe_unused]] auto url = lumora::stringOr(notification.userInfo, "url");
  [[maybe_unused]] auto source = lumora::stringOr(notification.userInfo, "sourceApplication");
}

// Until a delegate is set again, new replies deliver nothing and runInBackground returns without
// running its work. The engine reference and the subscriptions stay, so hooks can still be called
// until the plugin is destroyed.
void LMRPlugin::dispose() {
  viewController_.reset();
  commandDelegate_.reset();
}

std::shared_ptr<lumora::ui::View> LMRPlugin::webView() const {
  auto engine = webViewEngine_.lock();
  return engine ? engine->engineWebView() : nullptr;
}

// The dynamic type picks the record, which is then cached without a lock; threads that race here
// may each look it up and store it. A miss is not cached, so a class registered later is still
// found.
std::string LMRPlugin::className() const {
  const LMRPluginClass* cls = pluginClass_.load(std::memory_order_acquire);
  if (!cls) {
    cls = LMRPluginRegistry::shared().classForType(typeid(*this));
    if (cls) pluginClass_.store(cls, std::memory_order_release);
  }
  return cls ? cls->name : demangle(typeid(*this).name());
}

const LMRAction* LMRPlugin::actionNamed(std::string_view name) const {
  auto& registry = LMRPluginRegistry::shared();
  const LMRPluginClass* cls = pluginClass_.load(std::memory_order_acquire);
  if (!cls) {
    cls = registry.classForType(typeid(*this));
    if (!cls) return nullptr;
    pluginClass_.store(cls, std::memory_order_release);
  }
  return registry.action(*cls, name);
}

std::optional<std::string> LMRPlugin::pluginLocalizedString(const std::string& key) const {
  auto main = lumora::Bundle::mainBundle();
  if (!main) return std::nullopt;
  std::string path = main->bundlePath() + "/" + className() + ".bundle";
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return std::nullopt;
  return lumora::Bundle(path).localizedString(key);
}

std::optional<std::string> LMRPlugin::pluginImageResource(const std::string& name) const {
  auto main = lumora::Bundle::mainBundle();
  if (!main || name.empty()) return std::nullopt;
  std::string folder = className() + ".bundle";
  // The name is tried as given first, so "icon.png" can match directly, while "icon" goes on to
  // the search with the png extension.
  if (auto path = main->pathForResource(name, "", folder)) return path;
  return main->pathForResource(name, "png", folder);
}

// ---- replies -----------------------------------------------------------------------

struct LMRReply::State {
  const std::weak_ptr<LMRCommandDelegate> delegate;
  const std::optional<std::string> callbackId;
  // Held while a result is handed over, so deliveries come one at a time; recursive,
  // so that a send from inside a delivery on the same thread does not wait for itself.
  std::recursive_mutex mutex;
  bool finished = false;
  bool kept = false;

  State(std::weak_ptr<LMRCommandDelegate> d, std::optional<std::string> id)
      : delegate(std::move(d)), callbackId(std::move(id)) {}
};

LMRReply::LMRReply(std::weak_ptr<LMRCommandDelegate> delegate, std::optional<std::string> callbackId)
    : state_(std::make_shared<State>(std::move(delegate), std::move(callbackId))) {}

bool LMRReply::send(const std::shared_ptr<const LMRPluginResult>& result) const {
  if (!state_ || !result) return false;
  std::lock_guard lock(state_->mutex);
  if (state_->finished) return false;
  const bool keep = result->keepCallback();
  // Closed before the delegate is called, so a send made from inside this delivery, which the
  // recursive mutex lets in, is refused once the final answer is on its way.
  if (!keep) state_->finished = true;
  auto delegate = state_->delegate.lock();
  if (!delegate) return false;
  // Set before the hand-over, so code running inside it already sees the new value. When the
  // delegate is gone, the earlier value stays.
  state_->kept = keep;
  delegate->sendPluginResult(result, state_->callbackId);
  return true;
}

// The flag is set on the caller's own object and stays there: passing the same result to send()
// later keeps the callback again instead of ending the stream.
bool LMRReply::sendKeepingCallback(const LMRPluginResult::Ptr& result) const {
  if (!result) return false;
  result->setKeepCallback(true);
  return send(result);
}

// Takes the same mutex as send, so it waits while another thread's delivery is in progress.
bool LMRReply::finished() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

bool LMRReply::callbackKept() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->kept;
}

std::optional<std::string> LMRReply::callbackId() const {
  if (!state_) return std::nullopt;
  return state_->callbackId;  // never changes after construction
}

LMRReply LMRPlugin::replyTo(const LMRInvokedUrlCommand& command) const {
  return LMRReply(commandDelegate_, command.callbackId());
}

void LMRPlugin::runInBackground(const LMRInvokedUrlCommand& command, std::function<void()> work) const {
  runInBackground(command, replyTo(command), std::move(work));
}

void LMRPlugin::runInBackground(const LMRInvokedUrlCommand& command, const LMRReply& reply,
                                std::function<void()> work) const {
  auto delegate = commandDelegate();
  if (!delegate) return;
  // The action, class name and reply are copied in now and the plugin itself is not captured, so a
  // failure can be logged and answered even after the plugin is destroyed. Work that uses the
  // plugin must keep it alive itself.
  delegate->runInBackground([work = std::move(work), reply, action = command.methodName(), plugin = className()] {
    std::string what;
    try {
      work();
      return;
    } catch (const std::exception& error) {
      what = error.what();
    } catch (...) {
      what = "unknown exception";
    }
    lumora::logf("ERROR: Action '{}:' of Plugin '{}' failed with an exception: {}", action, plugin, what);
    reply(LMRPluginResult::messageAsString(LMRCommandStatusError, what));
  });
}

std::shared_ptr<lumora::ui::ApplicationDelegate> LMRPlugin::appDelegate() {
  return lumora::ui::Application::sharedApplication().delegate();
}
