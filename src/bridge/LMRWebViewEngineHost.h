// What a web view engine and its scheme handler need of the screen that hosts
// them, and nothing more: where the web application lives, which page to start
// with and which to show on failure, the application scheme, a way to run the
// commands script sends, and the plugins that take part through a hook.
//
// LMRViewController is the host of the application's engine; tests give an
// engine a small host of their own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/URL.h"

class LMRInvokedUrlCommand;
class LMRPlugin;

// One plugin that offers the hook `Hook`, kept alive while it is asked.
template <typename Hook>
struct LMRPluginHook {
  std::shared_ptr<LMRPlugin> plugin;
  Hook* hook = nullptr;
  Hook* operator->() const { return hook; }
};

class LMRWebViewEngineHost {
 public:
  virtual ~LMRWebViewEngineHost() = default;

  // The start page ("index.html" while none is configured), possibly with a query
  // or fragment.
  virtual std::string startPageOrDefault() const = 0;
  // URL of the page shown when a load fails, or nothing.
  virtual std::optional<lumora::URL> errorURL() const = 0;
  // Folder of the web application inside the bundle.
  virtual const std::string& wwwFolderName() const = 0;
  // The custom application scheme the engine serves; nothing when pages load from files.
  virtual const std::optional<std::string>& appScheme() const = 0;
  virtual void setAppScheme(std::optional<std::string> scheme) = 0;
  // Runs a command that script sent, behind any command batch still queued.
  virtual void submitCommand(const LMRInvokedUrlCommand& command) = 0;
  // The registered plugins, in registry order, as they are now: a plugin that
  // registers others while it is asked does not change the walk.
  virtual std::vector<std::shared_ptr<LMRPlugin>> pluginSnapshot() const = 0;

  // The plugins of the snapshot that offer `Hook`, in the same order.
  template <typename Hook>
  std::vector<LMRPluginHook<Hook>> pluginsOffering() const {
    std::vector<LMRPluginHook<Hook>> found;
    for (auto& plugin : pluginSnapshot()) {
      if (auto* hook = dynamic_cast<Hook*>(plugin.get())) found.push_back({std::move(plugin), hook});
    }
    return found;
  }
};
