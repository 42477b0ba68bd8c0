/*
 * Keeps user scripts and script message handlers in its own lists and copies them into a
 * WebKitUserContentManager once manager() has made one. Changes made before that touch only the
 * lists; manager() then replays them, and later changes go to both sides. A posted message travels
 * from WebKit's signal, through the Registration given as the signal's data, to deliver(), which
 * looks the handler up by name and calls it.
 */
#include "platform/webkit/UserContentController.h"

#include <webkit/webkit.h>

#include "platform/foundation/Log.h"
#include "platform/webkit/JSCValueConversion.h"

namespace lumora::webkit {

namespace {
// WebKit takes a null world name for the page's own world. The pointer returned points into
// `worldName`, so that string must outlive the call it is passed to.
const char* worldOrNull(const std::string& worldName) { return worldName.empty() ? nullptr : worldName.c_str(); }
}  // namespace

// An entry of handlers_. Its address is the signal's user data, so it is held by unique_ptr and
// must be neither moved nor freed while the signal is connected.
struct UserContentController::Registration {
  UserContentController* owner = nullptr;
  std::string name;
  std::string worldName;  // empty: the page's own world
  std::shared_ptr<ScriptMessageHandler> handler;
  // 0 while not connected; GLib does not use 0 as the id of a connected handler.
  gulong signalId = 0;
};

UserContentController::UserContentController() = default;

// Web views hold references of their own, so the manager can outlive this object. The signals are
// disconnected first, or a late message would reach a freed Registration.
UserContentController::~UserContentController() {
  if (!manager_) return;
  for (auto& [name, registration] : handlers_) unregisterNative(*registration);
  g_object_unref(manager_);
}

WebKitUserContentManager* UserContentController::manager() {
  if (!manager_) {
    // Set before the replay, because addNativeScript and registerNative both work on manager_. The
    // reference made here is the one the destructor releases.
    manager_ = webkit_user_content_manager_new();
    for (const auto& script : userScripts_) addNativeScript(script);
    for (auto& [name, registration] : handlers_) registerNative(*registration);
  }
  return manager_;
}

void UserContentController::addUserScript(const UserScript& script) {
  userScripts_.push_back(script);
  if (manager_) addNativeScript(script);
}

void UserContentController::removeAllUserScripts() {
  userScripts_.clear();
  if (manager_) webkit_user_content_manager_remove_all_scripts(manager_);
}

void UserContentController::addNativeScript(const UserScript& script) {
  auto frames = script.forMainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
  auto time = script.injectionTime == UserScriptInjectionTime::AtDocumentStart
                  ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                  : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END;
  WebKitUserScript* native = script.worldName.empty()
                                 ? webkit_user_script_new(script.source.c_str(), frames, time, nullptr, nullptr)
                                 : webkit_user_script_new_for_world(script.source.c_str(), frames, time,
                                                                    script.worldName.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(manager_, native);
  // The manager has taken its own reference, so the one from the constructor function is given
  // back.
  webkit_user_script_unref(native);
}

bool UserContentController::addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler,
                                                    const std::string& name, const std::string& worldName) {
  if (!handler || name.empty()) return false;
  if (handlers_.count(name)) {
    logf("A script message handler named \"{}\" already exists", name);
    return false;
  }
  auto registration = std::make_unique<Registration>();
  registration->owner = this;
  registration->name = name;
  registration->worldName = worldName;
  registration->handler = std::move(handler);
  // Moving the unique_ptr into the map afterwards leaves the Registration at the same address, so
  // the signal's data stays valid.
  if (manager_) registerNative(*registration);
  handlers_.emplace(name, std::move(registration));
  return true;
}

void UserContentController::removeScriptMessageHandler(const std::string& name) {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return;
  // Must come before the erase: the signal still points at the Registration that the erase frees.
  if (manager_) unregisterNative(*it->second);
  handlers_.erase(it);
}

// The name passed on is the key of the very entry being erased. That works because
// removeScriptMessageHandler reads it only before its erase.
void UserContentController::removeAllScriptMessageHandlers() {
  while (!handlers_.empty()) removeScriptMessageHandler(handlers_.begin()->first);
}

std::shared_ptr<ScriptMessageHandler> UserContentController::scriptMessageHandler(const std::string& name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : it->second->handler;
}

void UserContentController::registerNative(Registration& registration) {
  // WebKit names the signal after the handler alone, whatever its world: names are
  // kept unique across worlds (addScriptMessageHandler).
  webkit_user_content_manager_register_script_message_handler(manager_, registration.name.c_str(),
                                                              worldOrNull(registration.worldName));
  std::string signal = "script-message-received::" + registration.name;
  registration.signalId = g_signal_connect(
      manager_, signal.c_str(), G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer data) {
        auto* reg = static_cast<Registration*>(data);
        reg->owner->deliver(reg->name, valueFromJSC(value));
      }),
      &registration);
}

void UserContentController::unregisterNative(Registration& registration) {
  if (registration.signalId) g_signal_handler_disconnect(manager_, registration.signalId);
  registration.signalId = 0;
  webkit_user_content_manager_unregister_script_message_handler(manager_, registration.name.c_str(),
                                                                worldOrNull(registration.worldName));
}

void UserContentController::deliver(const std::string& name, const Value& body) {
  // The handler is held for the call: it may remove itself while handling.
  std::shared_ptr<ScriptMessageHandler> handler = scriptMessageHandler(name);
  if (!handler) return;
  handler->didReceiveScriptMessage(*this, ScriptMessage{name, body});
}

}  // namespace lumora::webkit
