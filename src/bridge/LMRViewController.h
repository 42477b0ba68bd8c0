// The screen that hosts the web application and the owner of everything the bridge
// needs: the command queue, the command delegate, the settings, the plugin map, the
// plugin registry and the web view engine.
//
// Create it with LMRViewController::create<T>() (or call initialize() right after
// making it a shared_ptr): the queue and the delegate refer back to it weakly, so
// they are made once the controller is owned.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace lumora::ui {
class View;
}

class LMRCommandQueue;
class LMRCommandDelegate;
class LMRCommandDelegateImpl;
class LMRPlugin;
class LMRWebViewEngineProtocol;

class LMRViewController : public std::enable_shared_from_this<LMRViewController> {
 public:
  LMRViewController();
  virtual ~LMRViewController();
  LMRViewController(const LMRViewController&) = delete;
  LMRViewController& operator=(const LMRViewController&) = delete;

  template <typename T = LMRViewController, typename... Args>
  static std::shared_ptr<T> create(Args&&... args) {
    auto controller = std::make_shared<T>(std::forward<Args>(args)...);
    controller->initialize();
    return controller;
  }

  // The common initialisation: creates the command queue, then the command delegate.
  // Runs once per object; later calls do nothing.
  virtual void initialize();

  std::shared_ptr<LMRCommandQueue> commandQueue() const { return commandQueue_; }
  std::shared_ptr<LMRCommandDelegate> commandDelegate() const;
  std::shared_ptr<LMRWebViewEngineProtocol> webViewEngine() const { return webViewEngine_; }
  void setWebViewEngine(std::shared_ptr<LMRWebViewEngineProtocol> engine) { webViewEngine_ = std::move(engine); }
  // The engine's web view; nothing without an engine.
  std::shared_ptr<lumora::ui::View> webView() const;

  // Preferences keyed by lower-cased name.
  lumora::Value& settings() { return settings_; }
  const lumora::Value& settings() const { return settings_; }
  // Lower-cased service name -> class name.
  lumora::Value& pluginsMap() { return pluginsMap_; }
  const lumora::Value& pluginsMap() const { return pluginsMap_; }
  // Class name -> plugin instance.
  std::map<std::string, std::shared_ptr<LMRPlugin>>& pluginObjects() { return pluginObjects_; }
  const std::map<std::string, std::shared_ptr<LMRPlugin>>& pluginObjects() const { return pluginObjects_; }
  // Service names to create at start, in configuration order.
  std::vector<std::string>& startupPluginNames() { return startupPluginNames_; }
  // Folder of the web application inside the bundle; "www" when not set.
  const std::string& wwwFolderName() const { return wwwFolderName_; }
  void setWwwFolderName(std::string name) { wwwFolderName_ = std::move(name); }

  // The plugin for a service, created on first use: the class named by pluginsMap
  // (or, failing that, "<executable name>.<class name>"). Nothing for a service that
  // is not mapped; a mapped class that does not exist logs
  // "LMRPlugin class %@ (pluginName: %@) does not exist.".
  virtual std::shared_ptr<LMRPlugin> getCommandInstance(const std::string& pluginName);
  // Gives the plugin this controller and the command delegate, stores it under
  // `className` and runs its pluginInitialize.
  void registerPluginWithClassName(const std::shared_ptr<LMRPlugin>& plugin, const std::string& className);
  // The same, stored under the plugin's own class name, with the service `pluginName`
  // mapped to that class.
  void registerPluginWithPluginName(const std::shared_ptr<LMRPlugin>& plugin, const std::string& pluginName);

 protected:
  bool initialized_ = false;
  std::shared_ptr<LMRCommandQueue> commandQueue_;
  std::shared_ptr<LMRCommandDelegateImpl> commandDelegate_;
  std::shared_ptr<LMRWebViewEngineProtocol> webViewEngine_;
  lumora::Value settings_ = lumora::Value::object();
  lumora::Value pluginsMap_ = lumora::Value::object();
  std::map<std::string, std::shared_ptr<LMRPlugin>> pluginObjects_;
  std::vector<std::string> startupPluginNames_;
  std::string wwwFolderName_ = "www";
};
