#include "bridge/LMRViewController.h"

#include <algorithm>
#include <cctype>

#include "bridge/LMRCommandDelegateImpl.h"
#include "bridge/LMRCommandQueue.h"
#include "bridge/LMRPlugin.h"
#include "bridge/LMRPluginRegistry.h"
#include "bridge/LMRWebViewEngineProtocol.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"

namespace {

std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

LMRViewController::LMRViewController() = default;

LMRViewController::~LMRViewController() {
  if (commandQueue_) commandQueue_->dispose();
  for (auto& [name, plugin] : pluginObjects_) {
    if (plugin) plugin->dispose();
  }
  pluginObjects_.clear();
}

void LMRViewController::initialize() {
  if (initialized_) return;
  auto self = shared_from_this();
  commandQueue_ = std::make_shared<LMRCommandQueue>(self);
  commandDelegate_ = std::make_shared<LMRCommandDelegateImpl>(self);
  initialized_ = true;
}

std::shared_ptr<LMRCommandDelegate> LMRViewController::commandDelegate() const { return commandDelegate_; }

std::shared_ptr<lumora::ui::View> LMRViewController::webView() const {
  return webViewEngine_ ? webViewEngine_->engineWebView() : nullptr;
}

std::shared_ptr<LMRPlugin> LMRViewController::getCommandInstance(const std::string& pluginName) {
  auto mapped = pluginsMap_.find(lowercased(pluginName));
  if (mapped == pluginsMap_.end() || !mapped->is_string()) return nullptr;
  const std::string& className = mapped->get_ref<const std::string&>();

  auto existing = pluginObjects_.find(className);
  if (existing != pluginObjects_.end()) return existing->second;

  auto& registry = LMRPluginRegistry::shared();
  std::shared_ptr<LMRPlugin> plugin = registry.create(className);
  if (!plugin) {
    // Classes that live in a named module are registered as "<executable>.<class>".
    if (auto bundle = lumora::Bundle::mainBundle()) {
      std::string executable = lumora::stringOr(bundle->infoDictionary(), "CFBundleExecutable");
      if (!executable.empty()) plugin = registry.create(executable + "." + className);
    }
  }
  if (!plugin) {
    lumora::logf("LMRPlugin class {} (pluginName: {}) does not exist.", className, pluginName);
    return nullptr;
  }
  plugin->initWithWebViewEngine(webViewEngine_);
  std::string key = className;  // `className` points into pluginsMap_, which pluginInitialize may change
  registerPluginWithClassName(plugin, key);
  return plugin;
}

void LMRViewController::registerPluginWithClassName(const std::shared_ptr<LMRPlugin>& plugin,
                                                    const std::string& className) {
  if (!plugin) return;
  plugin->setViewController(shared_from_this());
  plugin->setCommandDelegate(commandDelegate_);
  pluginObjects_[className] = plugin;
  plugin->pluginInitialize();
}

void LMRViewController::registerPluginWithPluginName(const std::shared_ptr<LMRPlugin>& plugin,
                                                     const std::string& pluginName) {
  if (!plugin) return;
  std::string className = plugin->className();
  pluginsMap_[lowercased(pluginName)] = className;
  registerPluginWithClassName(plugin, className);
}
