// The screen that hosts the web application and the owner of everything the bridge
// needs: the command queue, the command delegate, the settings, the plugin map, the
// plugin registry, the web view engine and the launch view.
//
// Create it with LMRViewController::create<T>() (or call initialize() right after
// making it a shared_ptr): the queue and the delegate refer back to it weakly, so
// they are made once the controller is owned.
//
// Life: create (queue, delegate, application notifications, orientations from
// Info.plist) -> view loads (viewDidLoad: config.xml, launch view, engine, start-up
// plugins with their timers, start page) -> running (application events become
// document events, the first page load shows the web view and hides the launch
// view) -> destroyed (see the destructor).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/LMRScreenOrientationDelegate.h"
#include "bridge/LMRSettings.h"
#include "bridge/LMRWebViewEngineHost.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/ViewController.h"

namespace lumora::ui {
class View;
}
namespace lumora::webkit {
class WebViewConfiguration;
}

class LMRCommandQueue;
class LMRCommandDelegate;
class LMRCommandDelegateImpl;
class LMRPlugin;
class LMRWebViewEngineProtocol;
class LMRXMLParser;
class LMRXMLParserDelegate;
struct LMRWebViewEngineClass;

// The optional operation a view controller may offer to hand a WebKit
// configuration to the engine it creates.
class LMRWebViewEngineConfigurationDelegate {
 public:
  virtual ~LMRWebViewEngineConfigurationDelegate() = default;
  virtual std::shared_ptr<lumora::webkit::WebViewConfiguration> configuration() = 0;
};

// The controller hosts its engine (LMRWebViewEngineHost). Its settings, plugin map,
// plugin objects and start-up list change only through its own operations.
class LMRViewController : public lumora::ui::ViewController,
                          public LMRScreenOrientationDelegate,
                          public LMRWebViewEngineHost {
 public:
  LMRViewController();
  // Teardown, in this order: unsubscribe from all notifications, dispose the command
  // queue, dispose every plugin, load "about:blank" into the engine, empty the
  // plugin objects, remove the web view from its parent, drop the engine.
  ~LMRViewController() override;
  LMRViewController(const LMRViewController&) = delete;
  LMRViewController& operator=(const LMRViewController&) = delete;

  template <typename T = LMRViewController, typename... Args>
  static std::shared_ptr<T> create(Args&&... args) {
    auto controller = std::make_shared<T>(std::forward<Args>(args)...);
    controller->initialize();
    return controller;
  }

  // The common initialisation: creates the command queue, then the command delegate,
  // subscribes to the application events and to "LMRPageDidLoadNotification", and
  // reads the supported orientations from Info.plist. Runs once per object; later
  // calls do nothing.
  virtual void initialize();
  bool initialized() const { return initialized_; }

  std::shared_ptr<LMRCommandQueue> commandQueue() const { return commandQueue_; }
  std::shared_ptr<LMRCommandDelegate> commandDelegate() const;
  std::shared_ptr<LMRWebViewEngineProtocol> webViewEngine() const { return webViewEngine_; }
  void setWebViewEngine(std::shared_ptr<LMRWebViewEngineProtocol> engine) { webViewEngine_ = std::move(engine); }
  // The engine's web view; nothing without an engine.
  std::shared_ptr<lumora::ui::View> webView() const;

  // Preferences keyed by lower-cased name: the shared settings object and a snapshot of it.
  const std::shared_ptr<LMRSettingsStore>& settingsStore() const { return settings_; }
  LMRSettingsSnapshot settings() const { return settings_->snapshot(); }
  // Stores a preference under the lower-cased `key` (until the next loadSettings).
  void setSetting(std::string_view key, lumora::Value value);
  // Lower-cased service name -> class name.
  const lumora::Value& pluginsMap() const { return pluginsMap_; }
  // Maps the service `pluginName` (any case) to `className`, for getCommandInstance.
  void mapPluginName(const std::string& pluginName, const std::string& className);
  // Class name -> plugin instance.
  const std::map<std::string, std::shared_ptr<LMRPlugin>>& pluginObjects() const { return pluginObjects_; }
  // Service names to create at start, in configuration order.
  const std::vector<std::string>& startupPluginNames() const { return startupPluginNames_; }
  // Folder of the web application inside the bundle; "www" when not set.
  const std::string& wwwFolderName() const override { return wwwFolderName_; }
  void setWwwFolderName(std::string name) { wwwFolderName_ = std::move(name); }
  // Configuration file name or path; "config.xml" when empty.
  const std::string& configFile() const { return configFile_; }
  void setConfigFile(std::string file) { configFile_ = std::move(file); }
  // The start page: from the configuration, else "index.html" (set by loadSettings;
  // empty before, or to let loadSettings choose).
  const std::string& startPage() const { return startPage_; }
  // The start page, or "index.html" while none is configured.
  std::string startPageOrDefault() const override {
    return startPage_.empty() ? std::string("index.html") : startPage_;
  }
  void setStartPage(std::string page) { startPage_ = std::move(page); }
  // The custom application scheme, set by the engine; nothing when pages load from files.
  const std::optional<std::string>& appScheme() const override { return appScheme_; }
  void setAppScheme(std::optional<std::string> scheme) override { appScheme_ = std::move(scheme); }
  // The parser last used on the configuration file.
  std::shared_ptr<LMRXMLParser> configParser() const { return configParser_; }
  // The view covering the web view until the first page has loaded.
  std::shared_ptr<lumora::ui::View> launchView() const { return launchView_; }
  // Orientation numbers (portrait 1, upside down 2, landscape right 3, left 4).
  const std::vector<int>& supportedOrientations() const { return supportedOrientations_; }
  void setSupportedOrientations(std::vector<int> orientations) { supportedOrientations_ = std::move(orientations); }

  // ---- Configuration ----

  // Reads the configuration with a new LMRConfigParser and takes over its plugin
  // map, start-up list, settings and start page.
  virtual void loadSettings();
  // The absolute path of the configuration file in the main bundle, or nothing.
  std::optional<std::string> configFilePath() const;
  // Reads the configuration file with `delegate`; keeps the parser as configParser.
  void parseSettingsWithParser(LMRXMLParserDelegate& delegate);

  // URL of the start page, or nothing when its file does not exist.
  std::optional<lumora::URL> appUrl() const;
  // URL of the "ErrorUrl" page, or nothing.
  std::optional<lumora::URL> errorURL() const override;
  // The first URL scheme the application declares in Info.plist, or nothing.
  std::optional<std::string> appURLScheme() const;

  // ---- Plugins ----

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

  // ---- Engine host ----

  // Hands the command to the command queue.
  void submitCommand(const LMRInvokedUrlCommand& command) override;
  // The plugin objects in class-name order.
  std::vector<std::shared_ptr<LMRPlugin>> pluginSnapshot() const override;

  // ---- Engine ----

  // Creates the engine chosen by "LumoraWebViewEngine" / "LumoraDefaultWebViewEngine"
  // (default "LMRWebViewEngine"), registers it as a plugin when it is one, keeps it
  // and returns its web view. Without any usable engine class, logs why and
  // returns nothing.
  std::shared_ptr<lumora::ui::View> newLumoraViewWithFrame(const lumora::ui::Rect& frame);
  // A new engine of `engineClass`, with this controller's WebKit configuration when
  // it offers one (LMRWebViewEngineConfigurationDelegate) and the class takes it.
  std::shared_ptr<LMRWebViewEngineProtocol> initWebViewEngine(const LMRWebViewEngineClass& engineClass,
                                                              const lumora::ui::Rect& bounds);

  // ---- Launch view and page ----

  void createLaunchView();
  // Fades the launch view in or out over "FadeSplashScreenDuration" (at least 250 ms).
  virtual void showLaunchScreen(bool visible);
  static bool isUrlEmpty(const std::optional<lumora::URL>& url);
  // Loads the start page again when the web view has lost its page; true when it did.
  bool checkAndReinitViewUrl();

  // ---- Orientation ----

  // Orientation names of Info.plist to numbers, in list order; portrait when none.
  static std::vector<int> parseInterfaceOrientations(const lumora::Value& names);
  bool supportsOrientation(int orientation) const;
  unsigned supportedInterfaceOrientations() const override;
  bool shouldAutorotate() const override { return true; }

  // ---- Application events ----

  virtual void onAppWillResignActive(const lumora::Notification& notification);
  virtual void onAppWillEnterForeground(const lumora::Notification& notification);
  virtual void onAppDidBecomeActive(const lumora::Notification& notification);
  virtual void onAppDidEnterBackground(const lumora::Notification& notification);
  // Empties the app container's tmp folder (never the system's).
  virtual void onAppWillTerminate(const lumora::Notification& notification);
  virtual void onWebViewPageDidLoad(const lumora::Notification& notification);
  // Withheld while a plugin has a pending operation.
  void didReceiveMemoryWarning() override;

  // ---- View life cycle ----

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewWillLayoutSubviews() override;
  void viewDidLayoutSubviews() override;
  void viewWillTransitionToSize(lumora::ui::Size size, lumora::ui::TransitionCoordinator& coordinator) override;

 protected:
  // The web view, hidden until the first page load, behind every other subview.
  void createGapView();
  // Loads appUrl with a 20-second time-out, or the error page / error text.
  void loadStartPage();
  // The controller as a shared_ptr of its own type.
  std::shared_ptr<LMRViewController> sharedSelf();
  // Called by the platform's memory-warning handling when no plugin is busy; the
  // default does what the platform does (nothing). For tests and subclasses.
  virtual void platformDidReceiveMemoryWarning() { lumora::ui::ViewController::didReceiveMemoryWarning(); }

  bool initialized_ = false;
  std::shared_ptr<LMRCommandQueue> commandQueue_;
  std::shared_ptr<LMRCommandDelegateImpl> commandDelegate_;
  std::shared_ptr<LMRWebViewEngineProtocol> webViewEngine_;
  std::string wwwFolderName_ = "www";
  std::string configFile_;
  std::string startPage_;
  std::optional<std::string> appScheme_;
  std::shared_ptr<LMRXMLParser> configParser_;
  std::shared_ptr<lumora::ui::View> launchView_;
  std::vector<int> supportedOrientations_{1};
  std::shared_ptr<lumora::dispatch::Timer> splashTimer_;

 private:
  std::shared_ptr<LMRSettingsStore> settings_ = std::make_shared<LMRSettingsStore>();
  lumora::Value pluginsMap_ = lumora::Value::object();
  std::map<std::string, std::shared_ptr<LMRPlugin>> pluginObjects_;
  std::vector<std::string> startupPluginNames_;
};
