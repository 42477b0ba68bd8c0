/*
 * Runs a screen that hosts a web view and its plugins, from set-up to teardown. initialize() makes
 * the command queue and delegate and subscribes to notifications; viewDidLoad() then reads the
 * configuration, builds the views, creates the start-up plugins and loads the start page. Other
 * plugins are made when first asked for by name and kept in pluginObjects_ under their class name.
 * A finished page load unhides the web view and, unless settings say otherwise, fades out the
 * launch view. Events for leaving or returning to the app reload a missing start page, then fire a
 * document event in script.
 */
#include "bridge/LMRViewController.h"

#include <filesystem>
#include <system_error>

#include "bridge/LMRCommandDelegateImpl.h"
#include "bridge/LMRCommandQueue.h"
#include "bridge/LMRConfigFile.h"
#include "bridge/LMRConfigParser.h"
#include "bridge/LMRPlugin.h"
#include "bridge/LMRPluginRegistry.h"
#include "bridge/LMRSettings.h"
#include "bridge/LMRTimer.h"
#include "bridge/LMRWebViewEngineProtocol.h"
#include "bridge/LMRWebViewEngineRegistry.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/Animation.h"
#include "platform/uikit/AssetColor.h"
#include "platform/uikit/ImageView.h"

using lumora::Notification;
using lumora::URL;
using lumora::Value;
namespace ui = lumora::ui;

namespace {

constexpr double kStartPageTimeout = 20.0;

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// A text preference, or nothing when it is absent, not text or empty.
std::optional<std::string> textSetting(const Value& settings, std::string_view key) {
  return lumoraStringSettingForKey(settings, key, LMRStringSetting::NonEmptyText);
}

// Removes everything below `folder`, deepest entries first, logging each entry
// that cannot be removed. Links are removed, never followed.
void removeContents(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  // The error-code overloads keep file problems from throwing. A folder that cannot be opened is
  // skipped without a log line.
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  // The entries are collected before any is removed, because it is unspecified whether a running
  // directory iterator notices removals.
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const auto& entry : entries) {
    std::error_code statusError;
    // symlink_status describes the link itself; status would report the folder behind it and lead
    // the recursion out of `folder`.
    if (fs::symlink_status(entry, statusError).type() == fs::file_type::directory) removeContents(entry);
    std::error_code removeError;
    // A folder can be removed only once it is empty, so its contents go first. If something inside
    // it stays, this removal fails too and is logged as well.
    fs::remove(entry, removeError);
    if (removeError) lumora::logf("Failed to delete: {} (error: {})", entry.string(), removeError.message());
  }
}

}  // namespace

LMRViewController::LMRViewController() = default;

// The owning shared pointers are gone by now, so sharedSelf() must not be called from here, and
// weak pointers to this controller no longer lock.
LMRViewController::~LMRViewController() {
  lumora::NotificationCenter::defaultCenter().removeObserver(this);
  if (splashTimer_) splashTimer_->cancel();
  if (commandQueue_) commandQueue_->dispose();
  // Plugins are disposed while the engine still exists; the references to both are released
  // further down.
  for (auto& [name, plugin] : pluginObjects_) {
    if (plugin) plugin->dispose();
  }
  // Pages are loaded, and the web view placed, once this controller's view has
  // loaded (viewDidLoad); an engine that never showed anything is left untouched.
  const bool shown = isViewLoaded();
  if (webViewEngine_ && shown) webViewEngine_->loadHTMLString("about:blank", std::nullopt);
  // The engine may itself be one of these plugins. webViewEngine_ keeps it alive past this line,
  // so its view can still be taken out of the hierarchy.
  pluginObjects_.clear();
  if (auto view = shown ? webView() : nullptr) view->removeFromSuperview();
  webViewEngine_.reset();
}

std::shared_ptr<LMRViewController> LMRViewController::sharedSelf() {
  return std::static_pointer_cast<LMRViewController>(shared_from_this());
}

// This set-up cannot run in the constructor, because sharedSelf() needs a shared pointer that
// already owns the object. A repeated call returns at once, so the observers are not added twice.
void LMRViewController::initialize() {
  if (initialized_) return;
  auto self = sharedSelf();
  commandQueue_ = std::make_shared<LMRCommandQueue>(self);
  commandDelegate_ = std::make_shared<LMRCommandDelegateImpl>(self);

  auto& center = lumora::NotificationCenter::defaultCenter();
  // The notification centre keeps the handlers. A strong pointer in them would keep the controller
  // alive, and the destructor that removes them would not run.
  std::weak_ptr<LMRViewController> weak = self;
  auto handler = [weak](void (LMRViewController::*method)(const Notification&)) {
    return [weak, method](const Notification& n) {
      // The locked pointer also keeps the controller alive until the handler returns.
      if (auto controller = weak.lock()) ((*controller).*method)(n);
    };
  };
  center.addObserver(this, lumora::kApplicationWillTerminateNotification, nullptr,
                     handler(&LMRViewController::onAppWillTerminate));
  center.addObserver(this, lumora::kApplicationWillResignActiveNotification, nullptr,
                     handler(&LMRViewController::onAppWillResignActive));
  center.addObserver(this, lumora::kApplicationDidBecomeActiveNotification, nullptr,
                     handler(&LMRViewController::onAppDidBecomeActive));
  center.addObserver(this, lumora::kApplicationWillEnterForegroundNotification, nullptr,
                     handler(&LMRViewController::onAppWillEnterForeground));
  center.addObserver(this, lumora::kApplicationDidEnterBackgroundNotification, nullptr,
                     handler(&LMRViewController::onAppDidEnterBackground));
  center.addObserver(this, LMRPageDidLoadNotification, nullptr, handler(&LMRViewController::onWebViewPageDidLoad));

  if (auto bundle = lumora::Bundle::mainBundle()) {
    supportedOrientations_ =
        parseInterfaceOrientations(bundle->objectForInfoDictionaryKey("UISupportedInterfaceOrientations"));
  }
  initialized_ = true;
}

std::shared_ptr<LMRCommandDelegate> LMRViewController::commandDelegate() const { return commandDelegate_; }

std::shared_ptr<ui::View> LMRViewController::webView() const {
  return webViewEngine_ ? webViewEngine_->engineWebView() : nullptr;
}

// ---- Configuration ----

std::optional<std::string> LMRViewController::configFilePath() const {
  auto bundle = lumora::Bundle::mainBundle();
  if (!bundle) return std::nullopt;
  // The leading :: selects the free function; inside this class the plain name would mean this
  // member.
  return ::configFilePath(*bundle, configFile_);
}

void LMRViewController::parseSettingsWithParser(LMRXMLParserDelegate& delegate) {
  configParser_ = ::parseSettingsWithParser(configFilePath(), delegate);
}

// Plugin names and plugin objects from before this call are forgotten, so anything registered by
// hand must be registered after it. A folder or start page already set on the controller wins over
// the configuration file, and "www" and "index.html" fill in what is still empty.
void LMRViewController::loadSettings() {
  LMRConfigParser parser;
  parseSettingsWithParser(parser);
  pluginsMap_ = parser.pluginsDict();
  startupPluginNames_ = parser.startupPluginNames();
  settings_->replace(parser.settings());
  if (wwwFolderName_.empty()) wwwFolderName_ = "www";
  if (parser.startPage() && startPage_.empty()) startPage_ = *parser.startPage();
  if (startPage_.empty()) startPage_ = "index.html";
  pluginObjects_.clear();
}

std::optional<URL> LMRViewController::appUrl() const {
  const std::string page = startPageOrDefault();
  // A start page that is a full URL wins over the folder, whatever the folder is.
  if (contains(page, "://")) return URL::parse(page);
  if (contains(wwwFolderName_, "://")) return URL::parse(wwwFolderName_ + "/" + page);

  auto bundle = lumora::Bundle::mainBundle();
  if (contains(wwwFolderName_, ".bundle") || contains(wwwFolderName_, ".framework")) {
    // The folder names a nested bundle inside the app, and the page is looked up among that
    // bundle's resources.
    if (!bundle) return std::nullopt;
    lumora::Bundle inner(bundle->bundlePath() + "/" + wwwFolderName_);
    auto path = inner.pathForResource(page);
    return path ? URL::fileURL(*path) : std::nullopt;
  }

  // The file is found by the path alone; a query or fragment is put back after.
  auto cut = page.find_first_of("?#");
  // For "index.html?a=1#top" cut is 10 and the file part is "index.html". Without a suffix cut is
  // npos, and substr takes the whole page.
  std::string filePart = page.substr(0, cut);
  auto path = commandDelegate_ ? commandDelegate_->pathForResource(filePart) : std::nullopt;
  if (!path) return std::nullopt;
  auto url = URL::fileURL(*path);
  if (!url || cut == std::string::npos) return url;
  // Parsed relative to the file's URL, a text that begins with ? or # keeps the path and adds the
  // suffix. If that fails, the plain file URL is used.
  auto withSuffix = URL::parse(page.substr(cut), *url);
  return withSuffix ? withSuffix : url;
}

std::optional<URL> LMRViewController::errorURL() const {
  auto value = textSetting(settings(), "ErrorUrl");
  if (!value) return std::nullopt;
  if (contains(*value, "://")) return URL::parse(*value);
  // A value without "://" is taken as a file among the app's resources; nothing is returned when
  // it is not found.
  auto path = commandDelegate_ ? commandDelegate_->pathForResource(*value) : std::nullopt;
  return path ? URL::fileURL(*path) : std::nullopt;
}

std::optional<std::string> LMRViewController::appURLScheme() const {
  auto bundle = lumora::Bundle::mainBundle();
  if (!bundle) return std::nullopt;
  Value types = bundle->objectForInfoDictionaryKey("CFBundleURLTypes");
  // The property list can have any shape, so each level is checked before it is indexed. Only the
  // first URL type and its first scheme are considered.
  if (!types.is_array() || types.empty() || !types[0].is_object()) return std::nullopt;
  auto schemes = types[0].find("CFBundleURLSchemes");
  if (schemes == types[0].end() || !schemes->is_array() || schemes->empty() || !(*schemes)[0].is_string()) {
    return std::nullopt;
  }
  return (*schemes)[0].get<std::string>();
}

// ---- Plugins ----

std::shared_ptr<LMRPlugin> LMRViewController::getCommandInstance(const std::string& pluginName) {
  // The look-up takes two steps: the lower-cased plugin name gives a class name, and the class
  // name gives the object. Two plugin names mapped to the same class therefore share one instance.
  auto mapped = pluginsMap_.find(lmr_lowercase(pluginName));
  if (mapped == pluginsMap_.end() || !mapped->is_string()) return nullptr;
  const std::string className = mapped->get<std::string>();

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
  // The engine is handed over before registration, because registration runs pluginInitialize(),
  // which may already use it. The pointer is null when no engine could be made.
  plugin->initWithWebViewEngine(webViewEngine_);
  registerPluginWithClassName(plugin, className);
  return plugin;
}

void LMRViewController::registerPluginWithClassName(const std::shared_ptr<LMRPlugin>& plugin,
                                                    const std::string& className) {
  if (!plugin) return;
  plugin->setViewController(sharedSelf());
  plugin->setCommandDelegate(commandDelegate_);
  // Stored before pluginInitialize(), so a plugin that is asked for by name during its own
  // initialisation is found instead of being created a second time. The controller and delegate
  // are set earlier for the same reason: initialisation may use them.
  pluginObjects_[className] = plugin;
  plugin->pluginInitialize();
}

void LMRViewController::registerPluginWithPluginName(const std::shared_ptr<LMRPlugin>& plugin,
                                                     const std::string& pluginName) {
  if (!plugin) return;
  std::string className = plugin->className();
  // The name is mapped first, so the plugin can already be reached by it while it initialises.
  pluginsMap_[lmr_lowercase(pluginName)] = className;
  registerPluginWithClassName(plugin, className);
}

void LMRViewController::setSetting(std::string_view key, Value value) { settings_->set(key, std::move(value)); }

void LMRViewController::mapPluginName(const std::string& pluginName, const std::string& className) {
  // This creates nothing; getCommandInstance() makes the object when the name is first asked for.
  pluginsMap_[lmr_lowercase(pluginName)] = className;
}

// ---- Engine host ----

void LMRViewController::submitCommand(const LMRInvokedUrlCommand& command) {
  // Before initialize() there is no queue, and the command is dropped.
  if (commandQueue_) commandQueue_->submit(command);
}

// The returned vector holds its own references, so a caller can walk it while plugins are added or
// replaced in the map.
std::vector<std::shared_ptr<LMRPlugin>> LMRViewController::pluginSnapshot() const {
  std::vector<std::shared_ptr<LMRPlugin>> plugins;
  plugins.reserve(pluginObjects_.size());
  for (const auto& [name, plugin] : pluginObjects_) plugins.push_back(plugin);
  return plugins;
}

// ---- Engine ----

std::shared_ptr<LMRWebViewEngineProtocol> LMRViewController::initWebViewEngine(const LMRWebViewEngineClass& engineClass,
                                                                               const ui::Rect& bounds) {
  // The configuration path needs three things: a controller that also implements the configuration
  // delegate, an engine class that takes a configuration, and a non-null configuration. If one is
  // missing, the engine is made from the frame alone.
  if (auto delegate = dynamic_cast<LMRWebViewEngineConfigurationDelegate*>(this)) {
    if (engineClass.initWithFrameConfiguration) {
      if (auto configuration = delegate->configuration()) {
        return engineClass.initWithFrameConfiguration(bounds, configuration);
      }
    }
  }
  return engineClass.initWithFrame ? engineClass.initWithFrame(bounds) : nullptr;
}

std::shared_ptr<ui::View> LMRViewController::newLumoraViewWithFrame(const ui::Rect& frame) {
  const std::string defaultName = textSetting(settings(), "LumoraDefaultWebViewEngine").value_or("LMRWebViewEngine");
  // The names fall back in a chain: the preferred engine, else the configured default, else
  // "LMRWebViewEngine".
  const std::string preferredName = textSetting(settings(), "LumoraWebViewEngine").value_or(defaultName);
  auto& registry = LMRWebViewEngineRegistry::shared();

  std::shared_ptr<LMRWebViewEngineProtocol> engine;
  if (auto preferred = registry.classNamed(preferredName)) {
    engine = initWebViewEngine(*preferred, frame);
    auto url = appUrl();
    // An engine that refuses the start page is dropped in favour of the default one. When no start
    // page URL is found there is nothing to ask about, and the engine is kept.
    if (engine && url && !engine->canLoadRequest(LMRURLRequest{*url, kStartPageTimeout})) engine.reset();
  }
  if (!engine) {
    // The default engine is taken without asking whether it can load the start page.
    if (auto fallback = registry.classNamed(defaultName)) engine = initWebViewEngine(*fallback, frame);
  }
  if (!engine) {
    std::string tried = preferredName == defaultName ? "'" + preferredName + "'"
                                                     : "'" + preferredName + "' and '" + defaultName + "'";
    lumora::logf("No web view engine could be made (tried {}); running without a web view.", tried);
    return nullptr;
  }
  // The engine is registered under the preferred name even when the default one was chosen. Its
  // pluginInitialize() runs before webViewEngine_ is set, so webView() does not give its view yet
  // at that point.
  if (auto plugin = std::dynamic_pointer_cast<LMRPlugin>(engine)) registerPluginWithClassName(plugin, preferredName);
  webViewEngine_ = engine;
  return engine->engineWebView();
}

void LMRViewController::createGapView() {
  auto root = viewIfLoaded();
  if (!root) return;
  auto web = newLumoraViewWithFrame(root->bounds());
  if (!web) return;
  // The view stays hidden until onWebViewPageDidLoad() shows it, so no blank page is seen while
  // loading.
  web->setHidden(true);
  web->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
  root->addSubview(web);
  // The launch view was added earlier and has to stay in front of the web view.
  root->sendSubviewToBack(web);
}

// ---- Launch view and start page ----

void LMRViewController::createLaunchView() {
  auto root = viewIfLoaded();
  if (!root) return;
  auto launch = std::make_shared<ui::View>(root->bounds());
  // The view starts fully transparent; showLaunchScreen() changes this later.
  launch->setAlpha(0);
  auto bundle = lumora::Bundle::mainBundle();
  Value storyboard = bundle ? bundle->objectForInfoDictionaryKey("UILaunchStoryboardName") : Value();
  // Without a main bundle the value is null and fails this test, so `bundle` can be dereferenced
  // inside the block.
  if (storyboard.is_string() && !storyboard.get_ref<const std::string&>().empty()) {
    // A launch storyboard is shown as the bundle's image of the same name
    // ("<name>.png"), or as a plain view when there is none.
    const std::string& name = storyboard.get_ref<const std::string&>();
    std::shared_ptr<ui::View> content;
    if (auto image = bundle->pathForResource(name, "png")) {
      auto imageView = std::make_shared<ui::ImageView>(launch->bounds());
      imageView->setImagePath(*image);
      imageView->setContentMode(ui::ContentMode::ScaleAspectFit);
      content = imageView;
    } else {
      content = std::make_shared<ui::View>(launch->bounds());
    }
    // The content gets a child controller of its own. The child is told about its parent last,
    // once its view is in the hierarchy.
    auto child = std::make_shared<ui::ViewController>();
    child->setView(content);
    addChildViewController(child);
    launch->addSubview(content);
    content->setLayoutRule(ui::LayoutRule::FillSuperview);
    child->didMoveToParentViewController(this);
  }
  launchView_ = launch;
  root->addSubview(launch);
  launch->setLayoutRule(ui::LayoutRule::FillSuperview);
}

void LMRViewController::showLaunchScreen(bool visible) {
  auto launch = launchView_;
  if (!launch) return;
  double milliseconds = lumoraFloatSettingForKey(settings(), "FadeSplashScreenDuration", 250);
  // 250 is the minimum as well as the default: 100 becomes 250, while 600 gives a fade of 0.6
  // seconds. The negated comparison also catches NaN.
  if (!(milliseconds >= 250)) milliseconds = 250;
  auto web = webView();
  // The views are captured by shared pointer, so they outlive the controller if it goes away
  // during the animation.
  ui::animate(milliseconds / 1000.0, [launch, web, visible] {
    launch->setAlpha(visible ? 1 : 0);
    if (!visible && web) web->becomeFirstResponder();
  });
}

// Tries three things in turn: the start page, the configured error page with the message in its
// query, and a bare HTML page showing the message. Without an engine nothing is loaded, but a
// missing start page is still logged.
void LMRViewController::loadStartPage() {
  auto engine = webViewEngine_;
  if (auto url = appUrl()) {
    if (engine) engine->loadRequest(LMRURLRequest{*url, kStartPageTimeout});
    return;
  }
  std::string message =
      fmt::format("ERROR: Start Page at '{}/{}' was not found.", wwwFolderName_, startPageOrDefault());
  lumora::logLine(message);
  if (auto error = errorURL()) {
    auto target = URL::parse("?error=" + lumora::percentEncode(message, lumora::URLCharacterSet::Path), *error);
    // When the error page's URL cannot be formed, the log line above is the only trace of the
    // problem.
    if (!target) return;
    lumora::logLine(target->absoluteString());
    if (engine) engine->loadRequest(LMRURLRequest{*target});
  } else if (engine) {
    engine->loadHTMLString("<html><body> " + message + " </body></html>", std::nullopt);
  }
}

bool LMRViewController::isUrlEmpty(const std::optional<URL>& url) {
  return !url || url->absoluteString().empty() || url->absoluteString() == "about:blank";
}

bool LMRViewController::checkAndReinitViewUrl() {
  auto engine = webViewEngine_;
  if (!engine || !isUrlEmpty(engine->URL())) return false;
  auto url = appUrl();
  // An empty target is refused; otherwise a blank start page would be loaded again at every
  // application event.
  if (isUrlEmpty(url)) return false;
  engine->loadRequest(LMRURLRequest{*url, kStartPageTimeout});
  return true;
}

// ---- View life cycle ----

void LMRViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  // This has to come first: it clears pluginObjects_, where createGapView() may register the
  // engine, and it reads the settings that name the engine.
  loadSettings();
  if (!launchView_) createLaunchView();
  if (!webView()) createGapView();

  if (!startupPluginNames_.empty()) {
    LMRTimer::start("TotalPluginStartup");
    // The loop walks a copy, which stays valid if a plugin's start-up code causes
    // startupPluginNames_ to be replaced.
    const std::vector<std::string> names = startupPluginNames_;
    for (const auto& name : names) {
      LMRTimer::start(name);
      // Called for its effect of creating the plugin. A class that does not exist is logged there,
      // and the loop goes on with the next name.
      getCommandInstance(name);
      LMRTimer::stop(name);
    }
    LMRTimer::stop("TotalPluginStartup");
  }

  // Loaded after the loop, so the start-up plugins exist before the page can send them commands.
  loadStartPage();

  // The app's named colours from its asset catalogue: the web view's "BackgroundColor"
  // (else the system background), the launch view's "SplashScreenBackgroundColor"
  // (else the web view's).
  const ui::Color background = ui::assetColorNamed("BackgroundColor").value_or(ui::Color::systemBackground());
  if (auto web = webView()) web->setBackgroundColor(background);
  if (launchView_) launchView_->setBackgroundColor(ui::assetColorNamed("SplashScreenBackgroundColor").value_or(background));
}

namespace {
// The controller is passed as the sender, so observers can tell screens apart. Of the callers
// below, only the size change attaches an object, the new size.
void postViewEvent(const char* name, const void* sender, std::any object = {}) {
  lumora::NotificationCenter::defaultCenter().post(name, std::move(object), sender);
}
}  // namespace

void LMRViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  postViewEvent(LMRViewWillAppearNotification, this);
}

void LMRViewController::viewDidAppear(bool animated) {
  ui::ViewController::viewDidAppear(animated);
  postViewEvent(LMRViewDidAppearNotification, this);
}

void LMRViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  postViewEvent(LMRViewWillDisappearNotification, this);
}

void LMRViewController::viewDidDisappear(bool animated) {
  ui::ViewController::viewDidDisappear(animated);
  postViewEvent(LMRViewDidDisappearNotification, this);
}

void LMRViewController::viewWillLayoutSubviews() {
  ui::ViewController::viewWillLayoutSubviews();
  postViewEvent(LMRViewWillLayoutSubviewsNotification, this);
}

void LMRViewController::viewDidLayoutSubviews() {
  ui::ViewController::viewDidLayoutSubviews();
  postViewEvent(LMRViewDidLayoutSubviewsNotification, this);
}

void LMRViewController::viewWillTransitionToSize(ui::Size size, ui::TransitionCoordinator& coordinator) {
  ui::ViewController::viewWillTransitionToSize(size, coordinator);
  postViewEvent(LMRViewWillTransitionToSizeNotification, this, size);
}

// ---- Orientation ----

std::vector<int> LMRViewController::parseInterfaceOrientations(const Value& names) {
  std::vector<int> result;
  if (names.is_array()) {
    for (const auto& name : names) {
      // Entries that are not texts, and names not listed below, are skipped.
      if (!name.is_string()) continue;
      const auto& text = name.get_ref<const std::string&>();
      // The numbers are UIKit's own, in which landscape right is 3 and landscape left is 4.
      if (text == "UIInterfaceOrientationPortrait") result.push_back(1);
      else if (text == "UIInterfaceOrientationPortraitUpsideDown") result.push_back(2);
      else if (text == "UIInterfaceOrientationLandscapeLeft") result.push_back(4);
      else if (text == "UIInterfaceOrientationLandscapeRight") result.push_back(3);
    }
  }
  // The list is never empty: without a usable entry the screen supports portrait.
  if (result.empty()) result.push_back(1);
  return result;
}

bool LMRViewController::supportsOrientation(int orientation) const {
  for (int o : supportedOrientations_) {
    if (o == orientation) return true;
  }
  return false;
}

unsigned LMRViewController::supportedInterfaceOrientations() const {
  unsigned mask = 0;
  for (int o : supportedOrientations_) {
    // Portrait and landscape right, numbers 1 and 3, give 2 + 8 = 10. The range check keeps other
    // numbers out of the mask and the shift within the width of the type.
    if (o >= 1 && o <= 4) mask |= 1u << static_cast<unsigned>(o);
  }
  return mask;
}

// ---- Application events ----

void LMRViewController::onAppWillResignActive(const Notification&) {
  // The result is not used: the event is fired whether or not a reload was started.
  checkAndReinitViewUrl();
  if (commandDelegate_) commandDelegate_->evalJs("lumora.fireDocumentEvent('resign');", false);
}

void LMRViewController::onAppWillEnterForeground(const Notification&) {
  checkAndReinitViewUrl();
  if (commandDelegate_) commandDelegate_->evalJs("lumora.fireDocumentEvent('resume');");
}

void LMRViewController::onAppDidBecomeActive(const Notification&) {
  checkAndReinitViewUrl();
  if (commandDelegate_) commandDelegate_->evalJs("lumora.fireDocumentEvent('active');");
}

void LMRViewController::onAppDidEnterBackground(const Notification&) {
  checkAndReinitViewUrl();
  if (commandDelegate_) commandDelegate_->evalJs("lumora.fireDocumentEvent('pause', null, true);", false);
}

void LMRViewController::onAppWillTerminate(const Notification&) {
  // Only the app's own temporary folder: the system's is shared with every other program.
  auto container = lumora::AppContainer::current();
  if (!container) return;
  // The folder itself stays; only what is in it is removed.
  removeContents(container->tmp());
}

void LMRViewController::onWebViewPageDidLoad(const Notification&) {
  // The web view is shown even when hiding the launch view is switched off by the next line.
  if (auto web = webView()) web->setHidden(false);
  if (!lumoraBoolSettingForKey(settings(), "AutoHideSplashScreen", true)) return;
  double delay = lumoraFloatSettingForKey(settings(), "SplashScreenDelay", 0);
  // Zero, negative values and NaN all hide the launch view at once.
  if (!(delay > 0)) {
    showLaunchScreen(false);
    return;
  }
  // Another page load during the wait restarts the delay. With a setting of 3000 the launch view
  // fades 3 seconds after the last load.
  if (splashTimer_) splashTimer_->cancel();
  // The pending timer holds a weak pointer, so it does not keep a closed screen alive.
  std::weak_ptr<LMRViewController> weak = sharedSelf();
  splashTimer_ = lumora::dispatch::mainAfter(delay / 1000.0, [weak] {
    if (auto controller = weak.lock()) controller->showLaunchScreen(false);
  });
}

void LMRViewController::didReceiveMemoryWarning() {
  bool pending = false;
  for (const auto& [name, plugin] : pluginObjects_) {
    // The loop does not stop at the first busy plugin, so each one is named in the log. A single
    // one is enough to skip the purge.
    if (plugin && plugin->hasPendingOperation()) {
      lumora::logf("Plugin '{}' has a pending operation, memory purge is delayed for didReceiveMemoryWarning.",
                   plugin->className());
      pending = true;
    }
  }
  if (!pending) platformDidReceiveMemoryWarning();
}
