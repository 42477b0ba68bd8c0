// The scripts injected into a configuration's pages and the message handlers those
// pages can post to: one WebKitUserContentManager, made when a web view first needs
// it. Until then (and without a display) it keeps its lists as a plain model.
// Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/webkit/ScriptMessageHandler.h"
#include "platform/webkit/UserScript.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace lumora::webkit {

class UserContentController {
 public:
  UserContentController();
  ~UserContentController();
  UserContentController(const UserContentController&) = delete;
  UserContentController& operator=(const UserContentController&) = delete;

  void addUserScript(const UserScript& script);
  void removeAllUserScripts();
  const std::vector<UserScript>& userScripts() const { return userScripts_; }

  // Makes window.webkit.messageHandlers.<name>.postMessage(value) reach `handler`,
  // which the controller keeps. A name already in use (in any world) is refused
  // (false). With `worldName`, only scripts of that world see the handler: the
  // page's own scripts have nothing under that name.
  bool addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler, const std::string& name,
                               const std::string& worldName = {});
  void removeScriptMessageHandler(const std::string& name);
  void removeAllScriptMessageHandlers();
  std::shared_ptr<ScriptMessageHandler> scriptMessageHandler(const std::string& name) const;

  // The manager web views use (made on first call).
  WebKitUserContentManager* manager();

 private:
  struct Registration;
  void registerNative(Registration& registration);
  void unregisterNative(Registration& registration);
  void addNativeScript(const UserScript& script);
  void deliver(const std::string& name, const Value& body);

  std::vector<UserScript> userScripts_;
  std::map<std::string, std::unique_ptr<Registration>> handlers_;
  WebKitUserContentManager* manager_ = nullptr;
};

}  // namespace lumora::webkit
