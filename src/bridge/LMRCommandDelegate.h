// How a plugin talks back to the web application and reaches shared services:
// results to script callbacks, script evaluation, background work, other plugins,
// files of the web application and the settings.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/LMRPluginResult.h"
#include "bridge/LMRSettings.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

class LMRPlugin;

class LMRCommandDelegate {
 public:
  using UrlTransformer = std::function<lumora::URL(const lumora::URL&)>;

  virtual ~LMRCommandDelegate() = default;

  // The absolute path of a file of the web application ("css/app.css" is looked
  // for in www/css), or nothing.
  virtual std::optional<std::string> pathForResource(const std::string& path) = 0;
  // The plugin registered for a service, created on first use.
  virtual std::shared_ptr<LMRPlugin> getCommandInstance(const std::string& pluginName) = 0;
  // Delivers a result to the script callback `callbackId`. Safe from any thread.
  virtual void sendPluginResult(const std::shared_ptr<const LMRPluginResult>& result,
                                const std::optional<std::string>& callbackId) = 0;
  // The same as evalJs(js, true).
  virtual void evalJs(const std::string& js) = 0;
  // Evaluates `js` in the page, on the main thread; with `scheduledOnRunLoop` false
  // at once when called on the main thread (from any other thread it is scheduled).
  virtual void evalJs(const std::string& js, bool scheduledOnRunLoop) = 0;
  // Runs `work` on a global background queue of default priority.
  virtual void runInBackground(std::function<void()> work) = 0;
  // The settings (preferences keyed by lower-cased name): a snapshot of the view
  // controller's one settings object, safe to read on any thread; null once the view
  // controller is gone.
  virtual LMRSettingsSnapshot settings() const = 0;
  // Stores a setting under the lower-cased `key` in that object (from any thread).
  virtual void setSetting(std::string_view key, lumora::Value value) = 0;
  // A function plugins may store and read; the bridge never calls it.
  virtual UrlTransformer urlTransformer() const = 0;
  virtual void setUrlTransformer(UrlTransformer transformer) = 0;
};
