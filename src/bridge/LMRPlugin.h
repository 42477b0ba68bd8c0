// The base class of every plugin, the web view engines included.
//
// Writing a plugin
// ----------------
// A plugin is a subclass of LMRPlugin. Each action that script may call is a public
// member function taking one `const LMRInvokedUrlCommand&` and returning nothing. The
// class registers itself, under its class name, from its .cpp file, and lists its
// actions there by the names script uses:
//
//   // LMRDevice.h
//   class LMRDevice : public LMRPlugin {
//    public:
//     void pluginInitialize() override;          // start-up work goes here, not in the constructor
//     void getDeviceInfo(const LMRInvokedUrlCommand& command);
//   };
//
//   // LMRDevice.cpp
//   LMR_REGISTER_PLUGIN(LMRDevice) {
//     actions.add("getDeviceInfo", &LMRDevice::getDeviceInfo);
//   }
//
//   void LMRDevice::getDeviceInfo(const LMRInvokedUrlCommand& command) {
//     auto result = LMRPluginResult::messageAsDictionary(LMRCommandStatusOK, info());
//     if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, command.callbackId());
//   }
//
// config.xml maps a service name to the class name ("Device" -> "LMRDevice"); the view
// controller creates the plugin on first use with its default constructor, then calls
// initWithWebViewEngine, sets the view controller and the command delegate and calls
// pluginInitialize. LMR_REGISTER_PLUGIN_AS(Class, "Name") registers under another name
// (for a class inside a namespace, or a module-qualified name "App.Class"). A subclass
// of another plugin keeps its parent's actions with `actions.inherit<Parent>();`.
// Classes that cannot be default-constructed (engines) register for their actions
// only; the registry then cannot create them by name.
//
// Actions run on the main thread; work that takes longer than a few milliseconds
// belongs in runInBackground(command, ...), which answers the command with an error
// when the work throws. Results may be sent from any
// thread; an answer that comes after the action has returned goes through
// replyTo(command) (LMRReply, below). Nothing is thrown across the bridge: failures go to script as results with
// an error status.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bridge/LMRCommandDelegate.h"
#include "bridge/LMRInvokedUrlCommand.h"
#include "bridge/LMRPluginRegistry.h"
#include "bridge/LMRPluginResult.h"
#include "bridge/LMRWebViewEngineProtocol.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/Application.h"

class LMRViewController;

// Notifications the framework posts on the default notification centre, all on the
// main thread. Where the object is the web view, post it as
// `std::shared_ptr<lumora::ui::View>` with the view's raw pointer as the sender.
//
// A navigation finished; object: the web view.
inline constexpr const char* LMRPageDidLoadNotification = "LMRPageDidLoadNotification";
// A URL was opened from outside, or an engine declined to load a URL; object: lumora::URL.
inline constexpr const char* LMRPluginHandleOpenURLNotification = "LMRPluginHandleOpenURLNotification";
// A URL was opened from outside; userInfo: {"url", and "sourceApplication", "annotation" when known}.
inline constexpr const char* LMRPluginHandleOpenURLWithAppSourceAndAnnotationNotification =
    "LMRPluginHandleOpenURLWithAppSourceAndAnnotationNotification";
// A new provisional navigation started; object: the web view.
inline constexpr const char* LMRPluginResetNotification = "LMRPluginResetNotification";
// View life cycle, posted by the view controller without object.
inline constexpr const char* LMRViewWillAppearNotification = "LMRViewWillAppearNotification";
inline constexpr const char* LMRViewDidAppearNotification = "LMRViewDidAppearNotification";
inline constexpr const char* LMRViewWillDisappearNotification = "LMRViewWillDisappearNotification";
inline constexpr const char* LMRViewDidDisappearNotification = "LMRViewDidDisappearNotification";
inline constexpr const char* LMRViewWillLayoutSubviewsNotification = "LMRViewWillLayoutSubviewsNotification";
inline constexpr const char* LMRViewDidLayoutSubviewsNotification = "LMRViewDidLayoutSubviewsNotification";
// Before a size change; object: lumora::ui::Size (the new size).
inline constexpr const char* LMRViewWillTransitionToSizeNotification = "LMRViewWillTransitionToSizeNotification";

// How a plugin answers a command later, from any thread: an LMRReply made by
// replyTo(command) while the action runs, then copied into whatever work finishes the
// command (a background task, a completion of a platform call, a listener).
//
//   void LMRWeather::fetch(const LMRInvokedUrlCommand& command) {
//     auto reply = replyTo(command);
//     runInBackground(command, [reply] {
//       reply(LMRPluginResult::messageAsString(LMRCommandStatusOK, loadForecast()));
//     });
//   }
//
// The rules:
// - Copies share one state: an answer through any copy counts for all of them.
// - A result without keep-callback is the final answer. It is delivered once; every
//   send after it, through any copy and from any thread, delivers nothing and
//   returns false.
// - A result with keep-callback keeps the script callback registered: it is
//   delivered and the reply stays open, so a stream of events can go through one
//   reply (sendKeepingCallback() sets the flag). The stream ends with the first
//   result without the flag. callbackKept() tells whether the last delivered result
//   kept the callback.
// - Deliveries are one at a time: a send waits while another thread's send is being
//   handed to the command delegate, so results reach script in the order in which
//   they took their turn, and nothing follows the final answer. A send made from
//   inside a delivery on the same thread goes through at once.
// - The reply holds the command delegate weakly. Once the delegate is gone nothing is
//   delivered (send returns false); a final answer still closes the reply.
// - A default-constructed reply delivers nothing.
// - A reply that is never used answers nothing: an action that makes one must see to
//   it that every path answers (or, for a kept callback, ends the stream) once.
class LMRReply {
 public:
  // Delivers nothing.
  LMRReply() = default;
  LMRReply(std::weak_ptr<LMRCommandDelegate> delegate, std::optional<std::string> callbackId);

  // Delivers `result` under the rules above; true when it was handed to the delegate.
  bool send(const std::shared_ptr<const LMRPluginResult>& result) const;
  // The same, for `return reply(result);` in an action.
  void operator()(const std::shared_ptr<const LMRPluginResult>& result) const { send(result); }
  // Sets keep-callback on `result` and sends it.
  bool sendKeepingCallback(const LMRPluginResult::Ptr& result) const;

  // Whether the final answer has gone (true for a default-constructed reply).
  bool finished() const;
  // Whether the last delivered result kept the script callback registered.
  bool callbackKept() const;
  // The command's callback id; nothing for a default-constructed reply.
  std::optional<std::string> callbackId() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class LMRPlugin : public std::enable_shared_from_this<LMRPlugin> {
 public:
  LMRPlugin();
  virtual ~LMRPlugin();
  LMRPlugin(const LMRPlugin&) = delete;
  LMRPlugin& operator=(const LMRPlugin&) = delete;

  // Subscribes to the application and framework notifications, then stores the
  // engine. Called by the registry right after construction; engines skip it.
  virtual void initWithWebViewEngine(const std::shared_ptr<LMRWebViewEngineProtocol>& engine);

  // Hooks, empty here.
  virtual void pluginInitialize() {}
  virtual void handleOpenURL(const lumora::Notification& notification);
  virtual void handleOpenURLWithApplicationSourceAndAnnotation(const lumora::Notification& notification);
  virtual void onAppTerminate() {}
  virtual void onMemoryWarning() {}
  // The engine's web view started a new provisional navigation.
  virtual void onReset() {}

  // Clears the view controller and command delegate; called when the view controller goes away.
  virtual void dispose();

  std::shared_ptr<LMRWebViewEngineProtocol> webViewEngine() const { return webViewEngine_.lock(); }
  void setWebViewEngine(const std::shared_ptr<LMRWebViewEngineProtocol>& engine) { webViewEngine_ = engine; }
  std::shared_ptr<LMRViewController> viewController() const { return viewController_.lock(); }
  void setViewController(const std::shared_ptr<LMRViewController>& viewController) { viewController_ = viewController; }
  std::shared_ptr<LMRCommandDelegate> commandDelegate() const { return commandDelegate_.lock(); }
  // The application's delegate (the app's AppDelegate once it has launched); null before.
  static std::shared_ptr<lumora::ui::ApplicationDelegate> appDelegate();
  void setCommandDelegate(const std::shared_ptr<LMRCommandDelegate>& delegate) { commandDelegate_ = delegate; }
  // A reply to `command` through this plugin's command delegate (see LMRReply): the
  // one way to answer a command after the action has returned, from any thread.
  LMRReply replyTo(const LMRInvokedUrlCommand& command) const;
  // Runs `work` on the command delegate's background queue (nothing without a
  // delegate). When `work` ends with an exception, it is logged as an action's is
  // ("ERROR: Action 'name:' of Plugin 'Class' failed with an exception: <what>") and
  // `command` is answered with an error carrying <what>: script is never left
  // waiting on a failed task. Work that answers through a reply of its own passes
  // that reply, so that nothing follows a final answer it already gave.
  void runInBackground(const LMRInvokedUrlCommand& command, std::function<void()> work) const;
  void runInBackground(const LMRInvokedUrlCommand& command, const LMRReply& reply, std::function<void()> work) const;
  // The engine's web view; nothing without an engine.
  std::shared_ptr<lumora::ui::View> webView() const;

  bool hasPendingOperation() const { return hasPendingOperation_; }
  void setHasPendingOperation(bool pending) { hasPendingOperation_ = pending; }

  // The name the class is registered under (its C++ name when it is not registered).
  std::string className() const;
  // The registered action `name` of this plugin's class (or a class it inherits
  // actions from); nullptr when there is none.
  const LMRAction* actionNamed(std::string_view name) const;

  // The localised text for `key` from the resource bundle "<className>.bundle" of the
  // application bundle (the key itself when the bundle has no text for it); nothing
  // when there is no such bundle.
  std::optional<std::string> pluginLocalizedString(const std::string& key) const;
  // The path of the image "<className>.bundle/<name>" in the application bundle
  // (also tried with ".png" added); nothing when there is no such file.
  std::optional<std::string> pluginImageResource(const std::string& name) const;

 private:
  std::weak_ptr<LMRWebViewEngineProtocol> webViewEngine_;
  std::weak_ptr<LMRViewController> viewController_;
  std::weak_ptr<LMRCommandDelegate> commandDelegate_;
  std::atomic<bool> hasPendingOperation_{false};
  mutable std::atomic<const LMRPluginClass*> pluginClass_{nullptr};
  bool subscribed_ = false;
};

// Plugin classes register here from static initialisers (see the top of this file).
#define LMR_REGISTER_PLUGIN(Class) LMR_REGISTER_PLUGIN_AS(Class, #Class)
#define LMR_REGISTER_PLUGIN_AS(Class, Name) \
  LMR_REGISTER_PLUGIN_AT_(Class, Name, LMR_CONCAT_(lmr_defineActions_, __COUNTER__), LMR_CONCAT_(lmr_registered_, __COUNTER__))
#define LMR_CONCAT_(a, b) LMR_CONCAT2_(a, b)
#define LMR_CONCAT2_(a, b) a##b
#define LMR_REGISTER_PLUGIN_AT_(Class, Name, define, flag)                                         \
  static void define(LMRActionTable<Class>& actions);                                            \
  [[maybe_unused]] static const bool flag = LMRPluginRegistry::shared().registerClass<Class>(Name, &define); \
  static void define([[maybe_unused]] LMRActionTable<Class>& actions)
