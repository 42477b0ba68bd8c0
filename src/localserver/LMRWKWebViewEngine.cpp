/*
 * Serves the web application to a WebKit view under a custom URL scheme backed by an asset folder.
 * pluginInitialize does the assembly: it derives the scheme and host from the settings, fills a
 * content controller with scripts and message handlers, attaches it and the asset handler to a
 * configuration, and creates the web view from that. Later loads turn file URLs into addresses
 * below localServer_, while the script actions report, switch and store the folder in basePath_. A
 * stored folder is kept by its last component, from which getStartPath builds the full path at the
 * next start.
 */
#include "localserver/LMRWKWebViewEngine.h"

#include <cstdio>
#include <cstring>

#include "bridge/LMRSettings.h"
#include "localserver/LMRWKProcessPoolFactory.h"
#include "localserver/LMRWKWeakScriptMessageHandler.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileData.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"
#include "platform/webkit/WebKitAdjustments.h"
#include "webview/LMRFilesystemURLSchemeHandler.h"

#if __has_include("bridge/LMRWebViewEngineRegistry.h")
#include "bridge/LMRWebViewEngineRegistry.h"
// Registration depends on the registry header being present; without it the engine still compiles
// but is not registered by name here.
LMR_REGISTER_WEBVIEW_ENGINE(LMRWKWebViewEngine);
#endif

LMR_REGISTER_PLUGIN(LMRWKWebViewEngine) {
  actions.add("getServerBasePath", &LMRWKWebViewEngine::getServerBasePath);
  actions.add("setServerBasePath", &LMRWKWebViewEngine::setServerBasePath);
  actions.add("persistServerBasePath", &LMRWKWebViewEngine::persistServerBasePath);
}

using lumora::Value;
using lumora::webkit::WebView;

namespace {

// Any value but null, as text (other kinds as their JSON text).
std::optional<std::string> anySetting(const Value& settings, const char* key) {
  return lumoraStringSettingForKey(settings, key, LMRStringSetting::AnyValue);
}

// The last path component, as the platform gives it ("abc" for "x/y/abc/").
std::string lastPathComponent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Trailing slashes are gone by now, except in a lone "/", which is returned as it is. Text
  // without a slash, including empty text, also comes back whole.
  auto slash = path.rfind('/');
  return slash == std::string::npos || path == "/" ? path : path.substr(slash + 1);
}

// Reads a bundle file of the web application; logs and answers nothing when it is
// missing or unreadable.
std::optional<std::string> readBundleScript(const std::string& name, const std::string& missingLog,
                                            const std::string& unreadableLog, std::string* folder = nullptr) {
  auto bundle = lumora::Bundle::mainBundle();
  // With no main bundle the path is empty too, so that case is logged as a missing file.
  auto path = bundle ? bundle->pathForResource(name, "js", "www") : std::nullopt;
  if (!path) {
    lumora::logLine(missingLog);
    return std::nullopt;
  }
  // The failure names what went wrong (opening, reading, not a regular file) with the
  // system's own words for the call that failed.
  auto file = lumora::FileData::read(*path);
  if (!file) {
    lumora::logf("{}{}", unreadableLog, file.error().message);
    return std::nullopt;
  }
  // The folder has no trailing slash, so callers add their own, and it is written only when the
  // file could be read.
  if (folder) *folder = path->substr(0, path->rfind('/'));
  return std::string(file->bytes());
}

// The script runs before the page's own scripts, so they can rely on what it defines. Frames
// inside the page do not get it.
lumora::webkit::UserScript documentStartScript(std::string source) {
  lumora::webkit::UserScript script;
  script.source = std::move(source);
  script.injectionTime = lumora::webkit::UserScriptInjectionTime::AtDocumentStart;
  script.forMainFrameOnly = true;
  return script;
}

// Returns (major, minor) of a version text such as "12.2.1".
std::pair<int, int> majorMinor(const std::string& version) {
  // sscanf leaves a number it cannot read at 0: "13" gives (13, 0), and text without a leading
  // number gives (0, 0).
  int major = 0, minor = 0;
  std::sscanf(version.c_str(), "%d.%d", &major, &minor);
  return {major, minor};
}

}  // namespace

// ---- Creation ----

std::shared_ptr<LMRWKWebViewEngine> LMRWKWebViewEngine::initWithFrame(const lumora::ui::Rect& frame) {
  // The engine has to be owned by a shared_ptr, because pluginInitialize calls shared_from_this.
  return std::make_shared<LMRWKWebViewEngine>(frame);
}

// The frame is only stored here; pluginInitialize uses it when it creates the web view.
LMRWKWebViewEngine::LMRWKWebViewEngine(const lumora::ui::Rect& frame)
    : LMRWebViewEngineCore("LMRWKWebViewEngine"), frame_(frame) {}

// ---- Rules ----

std::string LMRWKWebViewEngine::schemeFromSettings(const Value& settings) {
  // Schemes are case-insensitive and WebKit hands them over lower-cased: "MyApp" is
  // served as "myapp", or no request would ever match it.
  std::string scheme = lmr_lowercase(anySetting(settings, "iosScheme").value_or(""));
  // WebKit handles http, https and file itself, so the asset handler cannot claim them. The test
  // sees lower-cased text, so "HTTPS" falls back as well, as does an empty or missing setting.
  if (scheme.empty() || scheme == "http" || scheme == "https" || scheme == "file") return "tarva";
  return scheme;
}

// Unlike the scheme, the host keeps its case here; pluginInitialize lower-cases both sides when it
// compares a page's host with it.
std::string LMRWKWebViewEngine::hostFromSettings(const Value& settings) {
  std::string host = anySetting(settings, "Hostname").value_or("");
  return host.empty() ? std::string("localhost") : host;
}

std::string LMRWKWebViewEngine::wwwPath() {
  auto bundle = lumora::Bundle::mainBundle();
  return (bundle ? bundle->bundlePath() : std::string(".")) + "/www";
}

std::string LMRWKWebViewEngine::snapshotsPath() {
  auto container = lumora::AppContainer::current();
  std::string noCloud = container ? container->noCloud() : std::string("Library/NoCloud");
  return noCloud + "/" + kSnapshotsFolder;
}

// This is more than a query: when the version differs from the stored pair it records the new pair
// and clears the stored server path, so an app update goes back to the bundled www folder. With
// ("41", "1.2") stored and ("42", "1.2") in the bundle, the first call returns true and the next
// one finds both equal and returns false.
bool LMRWKWebViewEngine::isNewBinary() {
  auto bundle = lumora::Bundle::mainBundle();
  Value info = bundle ? bundle->infoDictionary() : Value::object();
  std::string versionCode = lumora::stringOr(info, "CFBundleVersion");
  std::string versionName = lumora::stringOr(info, "CFBundleShortVersionString");
  auto defaults = lumora::UserDefaults::standard();
  if (!defaults) return true;
  auto lastCode = defaults->stringForKey(kLastBinaryVersionCodeKey);
  auto lastName = defaults->stringForKey(kLastBinaryVersionNameKey);
  // Both values must be stored and equal; a first run has neither and so counts as new.
  if (lastCode && *lastCode == versionCode && lastName && *lastName == versionName) return false;
  defaults->setString(kLastBinaryVersionCodeKey, versionCode);
  defaults->setString(kLastBinaryVersionNameKey, versionName);
  defaults->setString(kServerBasePathKey, "");
  defaults->synchronize();
  return true;
}

std::string LMRWKWebViewEngine::getStartPath() {
  std::string www = wwwPath();
  auto defaults = lumora::UserDefaults::standard();
  // Read before isNewBinary runs, which may clear the key. The copy can therefore be out of date,
  // and the condition below uses it only when isNewBinary returned false.
  std::optional<std::string> stored = defaults ? defaults->stringForKey(kServerBasePathKey) : std::nullopt;
  auto disableDeploy = lumoraSettingForKey(currentSettings(), "DisableDeploy");
  bool deployDisabled = disableDeploy && lmr_boolValue(*disableDeploy);
  std::string startPath = www;
  // The order of the tests matters because isNewBinary writes to the user defaults: with
  // DisableDeploy set it is not called, and neither the version record nor the stored path
  // changes.
  if (!deployDisabled && !isNewBinary() && stored && !stored->empty()) {
    // Only the last component is taken from the stored text, so the path follows the current
    // container folder. A stored "x/y/abc/" becomes "abc" inside snapshotsPath().
    startPath = snapshotsPath() + "/" + lastPathComponent(*stored);
  }
  basePath_ = startPath;
  return startPath;
}

// The method to adjust has a different name in different system versions, so the ranges are tested
// from the newest down: 13 and later, 12.2 and later, 11.3 up to 12.1, then everything older.
// "12.1.4" is read as (12, 1), fails the first two tests and matches the third; "11.2" reaches the
// last return.
std::string LMRWKWebViewEngine::focusMethodForSystemVersion(const std::string& version) {
  auto [major, minor] = majorMinor(version);
  if (major >= 13) return "_elementDidFocus:userIsInteracting:blurPreviousNode:activityStateChanges:userObject:";
  if (major == 12 && minor >= 2) {
    return "_elementDidFocus:userIsInteracting:blurPreviousNode:changingActivityState:userObject:";
  }
  if (major == 12 || (major == 11 && minor >= 3)) {
    return "_startAssistingNode:userIsInteracting:blurPreviousNode:changingActivityState:userObject:";
  }
  return "_startAssistingNode:userIsInteracting:blurPreviousNode:userObject:";
}

// ---- Configuration ----

std::shared_ptr<lumora::webkit::WebViewConfiguration> LMRWKWebViewEngine::createConfigurationFromSettings(
    const Value& settings) {
  auto configuration = std::make_shared<lumora::webkit::WebViewConfiguration>();
  configuration->setProcessPool(LMRWKProcessPoolFactory::sharedFactory().sharedProcessPool());
  // None means that no media type needs a user gesture first, so the page may start audio and
  // video by itself.
  configuration->mediaTypesRequiringUserActionForPlayback = lumora::webkit::AudiovisualMediaTypeNone;
  // Null settings keep the configuration's own defaults for the rest; the shared pool and the
  // media rule are already in place.
  if (settings.is_null()) return configuration;

  // A missing setting counts as true, so this block runs only when the setting is explicitly off.
  if (!lumoraBoolSettingForKey(settings, "WKSuspendInBackground", true)) {
    lumora::logLine("iOS 12.2+ detected");
    auto decoded = lumora::base64Decode("YWx3YXlzUnVuc0F0Rm9yZWdyb3VuZFByaW9yaXR5");
    std::string key = decoded ? std::string(decoded->begin(), decoded->end()) : std::string();
    if (key == "alwaysRunsAtForegroundPriority") configuration->alwaysRunsAtForegroundPriority = true;
  }

  std::string applicationName = configuration->applicationNameForUserAgent;
  auto append = anySetting(settings, "AppendUserAgent");
  // An override replaces the whole user agent on the web view later, so appending is skipped when
  // one is set. Otherwise the name "App" with the setting "X/1" gives "App X/1".
  if (!anySetting(settings, "OverrideUserAgent") && append) applicationName = applicationName + " " + *append;
  configuration->applicationNameForUserAgent = applicationName;

  configuration->allowsInlineMediaPlayback = lumoraBoolSettingForKey(settings, "AllowInlineMediaPlayback", true);
  configuration->suppressesIncrementalRendering =
      lumoraBoolSettingForKey(settings, "SuppressesIncrementalRendering", false);
  configuration->allowsAirPlayForMediaPlayback = lumoraBoolSettingForKey(settings, "MediaPlaybackAllowsAirPlay", true);
  return configuration;
}

void LMRWKWebViewEngine::updateSettings(const Value& settings) {
  if (!webView_) return;
  if (lumoraBoolSettingForKey(settings, "DisallowOverscroll", false)) {
    // This works one way only: a false or missing setting leaves bounces as it is, so calling
    // updateSettings again does not turn it back on.
    webView_->scrollView().bounces = false;
  }
  webView_->configuration()->preferences().setMinimumFontSize(
      lumoraFloatSettingForKey(settings, "MinimumFontSize", 0.0));
  webView_->setAllowsLinkPreview(lumoraBoolSettingForKey(settings, "AllowLinkPreview", false));
  webView_->scrollView().scrollEnabled = lumoraBoolSettingForKey(settings, "ScrollEnabled", false);
  // Follows the changes to bounces and scrollEnabled, so that it works from their final values.
  webView_->applyScrolling();
  webView_->setAllowsBackForwardNavigationGestures(
      lumoraBoolSettingForKey(settings, "AllowBackForwardNavigationGestures", false));
}

// ---- WebKit adjustments ----

void LMRWKWebViewEngine::keyboardDisplayDoesNotRequireUserAction() {
  // Focus set by a script normally does not bring up the keyboard. The adjustment passes the
  // earlier implementation a copy of the focus marked as user interaction and returns its result,
  // so everything else about focusing stays as it was.
  std::string method = focusMethodForSystemVersion(lumora::Device::current().systemVersion());
  lumora::webkit::WebKitAdjustments::installFocusAdjustment(
      method, [](const lumora::webkit::ElementFocus& focus, const auto& previous) {
        lumora::webkit::ElementFocus interacting = focus;
        interacting.userIsInteracting = true;
        return previous(interacting);
      });
}

void LMRWKWebViewEngine::setKeyboardAppearanceDark() {
  using lumora::webkit::KeyboardAppearance;
  using lumora::webkit::KeyboardTraitsClass;
  using lumora::webkit::WebKitAdjustments;
  WebKitAdjustments::setKeyboardAppearance(KeyboardTraitsClass::ContentView, [] { return KeyboardAppearance::Dark; });
  WebKitAdjustments::setKeyboardAppearance(KeyboardTraitsClass::TextInputTraits,
                                           [] { return KeyboardAppearance::Dark; });
}

// ---- Initialisation ----

void LMRWKWebViewEngine::addInjectedScripts(lumora::webkit::UserContentController& controller, const Value& settings) {
  // Needs localServer_, which pluginInitialize therefore sets first. The parts are independent: a
  // script that cannot be read is logged and the others are still added.
  lumora::logLine("LMRWKWebViewEngine: trying to inject XHR polyfill");
  if (auto plugin = readBundleScript("wk-plugin", "LMRWKWebViewEngine: WK plugin was not found",
                                     "LMRWKWebViewEngine: WK plugin can not be loaded: ")) {
    controller.addUserScript(documentStartScript(*plugin + "window.WEBVIEW_SERVER_URL = '" + localServer_ + "';"));
  }
  // The page is told about the keyboard plugin only when that class is registered. The "|| {}"
  // keeps a window.Tarva object that another script has already made.
  if (LMRPluginRegistry::shared().classNamed("LMRTarvaKeyboard")) {
    bool resizes = lumoraBoolSettingForKey(settings, "KeyboardResize", true);
    controller.addUserScript(documentStartScript(
        std::string("window.Tarva = window.Tarva || {};window.Tarva.keyboardPlugin=true;window.Tarva.keyboardResizes=") +
        (resizes ? "true" : "false")));
  }
  if (lumoraBoolSettingForKey(settings, "AutoInjectLumora", false)) {
    lumora::logLine("LMRWKWebViewEngine: trying to inject XHR polyfill");
    std::string folder;
    if (auto bridge = readBundleScript("lumora", "LMRWKWebViewEngine: lumora.js WAS NOT FOUND",
                                       "LMRWKWebViewEngine: lumora.js can not be loaded: ", &folder)) {
      const std::string needle = "var pathPrefix = findLumoraPath();";
      const std::string replacement = "var pathPrefix = '" + localServer_ + folder + "/';";
      std::string source = *bridge;
      // Each search resumes behind the inserted text, so a replacement is never scanned again and
      // the loop ends.
      for (auto at = source.find(needle); at != std::string::npos; at = source.find(needle, at + replacement.size())) {
        source.replace(at, needle.size(), replacement);
      }
      lumora::logLine("LMRWKWebViewEngine: auto injecting lumora");
      controller.addUserScript(documentStartScript(std::move(source)));
    }
  }
}

// The order of the steps matters: scripts, message handlers and URL scheme handlers go into the
// configuration before the web view is created from it, and the steps that change webView_ come
// after installWebView.
void LMRWKWebViewEngine::pluginInitialize() {
  Value settings = currentSettings();
  std::string scheme = schemeFromSettings(settings);
  scheme_ = scheme;
  localServer_ = scheme + "://" + hostFromSettings(settings);
  // The engine's own scheme is the app's: the navigation filter lets its pages load
  // without an <allow-navigation> entry, as it does for the built-in engine's scheme.
  if (auto host = this->host()) host->setAppScheme(scheme);

  auto bundle = lumora::Bundle::mainBundle();
  uiDelegate_ = std::make_shared<LMRWKWebViewUIDelegate>(
      bundle ? lumora::stringOr(bundle->infoDictionary(), "CFBundleDisplayName") : std::string());

  auto userContentController = std::make_shared<lumora::webkit::UserContentController>();
  auto forwarder = std::make_shared<LMRWKWeakScriptMessageHandler>(
      std::weak_ptr<lumora::webkit::ScriptMessageHandler>(std::static_pointer_cast<LMRWKWebViewEngine>(shared_from_this())));
  // The scope gets the same scheme and host that make up localServer_, so the bridge and the
  // served pages agree on the origin.
  installCommandBridge(*userContentController, forwarder,
                       LMRBridgeScope::forScheme(scheme, hostFromSettings(settings), settings));
  // The web application's own script posts "stopScroll" from the page; it stops
  // scrolling and calls back the page's own function, and commands no plugin.
  userContentController->addScriptMessageHandler(forwarder, "stopScroll");
  installConsoleForwarder(*userContentController);

  addInjectedScripts(*userContentController, settings);

  // "AudioCanMix": the platform has no shared audio session to set; nothing to do.

  auto configuration = createConfigurationFromSettings(settings);
  configuration->setUserContentController(userContentController);

  // getStartPath does more than return a folder: it sets basePath_ and, through isNewBinary, may
  // update the user defaults.
  handler_ = TRVAssetHandler::initWithBasePath(getStartPath(), scheme);
  configuration->setURLSchemeHandler(handler_, scheme);
  // File-system URLs and bytes for callbacks: read by the app's own pages only.
  installAppPageSchemes(*configuration, localServer_,
                        [appScheme = scheme, appHost = hostFromSettings(settings)](const lumora::URL& page) {
                          // Scheme and host must both match. Host names ignore case, so "MyHost"
                          // equals "myhost". A page without a host compares as empty text, which
                          // cannot match because hostFromSettings never returns an empty host.
                          // Both values are captured as copies, so the check does not depend on
                          // the engine's lifetime.
                          return page.scheme() == appScheme &&
                                 lmr_lowercase(page.host().value_or("")) == lmr_lowercase(appHost);
                        });

  // When the engine is initialised again, the earlier web view leaves its superview before a new
  // one is added.
  if (webView_) webView_->removeFromSuperview();
  auto webView = WebView::create(frame_, configuration);
  // The scroll view WebKit makes for the web view gets the scroll view rules.
  lumora::webkit::WebKitAdjustments::scrollViewDidInit(webView->scrollView(), lumora::webkit::ScrollViewOrigin::WebKit);
  // Set directly as well, so that automatic insets stay off even when the scroll view rule is not
  // installed, for example after a reset.
  webView->scrollView().contentInsetAdjustmentBehavior = lumora::webkit::ScrollViewContentInsetAdjustmentBehavior::Never;
  if (auto window = lumora::ui::Application::sharedApplication().keyWindow()) window->addSubview(webView);
  if (auto agent = anySetting(settings, "OverrideUserAgent")) webView->setCustomUserAgent(*agent);
  // The local pointer is moved away here, so the steps below must not use webView any more.
  installWebView(std::move(webView), uiDelegate_);

  keyboardDisplayDoesNotRequireUserAction();
  if (lumoraBoolSettingForKey(settings, "KeyboardAppearanceDark", false)) setKeyboardAppearanceDark();

  updateSettings(settings);

  observeForeground();
  lumora::logLine("Using Tarva WKWebView");
}

// ---- Loading ----

void LMRWKWebViewEngine::loadRequest(const LMRURLRequest& request) {
  if (!webView_) return;
  webView_->loadRequest(lumora::webkit::URLRequest::withURL(serverURLForRequestURL(request.url)));
}

lumora::URL LMRWKWebViewEngine::serverURLForRequestURL(const lumora::URL& requestURL) const {
  if (!requestURL.isFileURL()) return requestURL;
  std::optional<std::string> startFilePath;
  if (auto host = this->host()) {
    auto startURL = lumora::URL::parse(host->startPageOrDefault());
    auto delegate = commandDelegate();
    // Without a host, a delegate or a start page that parses, startFilePath stays empty and the
    // file URL keeps its path.
    if (startURL && delegate) startFilePath = delegate->pathForResource(startURL->path());
  }
  std::string text = localServer_;
  // The plain path is used for comparing, but the encoded one goes into the text, so that a name
  // with a space still parses as a URL.
  if (!(startFilePath && requestURL.path() == *startFilePath)) text += requestURL.encodedPath();
  lumora::URL url = lumora::URL::parse(text).value_or(requestURL);
  // Query and fragment are resolved as relative references, the query first: resolving a query
  // drops the base's fragment, while resolving a fragment keeps the query. A part that does not
  // parse leaves the URL as it was.
  if (requestURL.query()) url = lumora::URL::parse("?" + *requestURL.query(), url).value_or(url);
  if (requestURL.fragment()) url = lumora::URL::parse("#" + *requestURL.fragment(), url).value_or(url);
  return url;
}

// ---- Script actions ----

void LMRWKWebViewEngine::getServerBasePath(const LMRInvokedUrlCommand& command) {
  if (auto delegate = commandDelegate()) {
    delegate->sendPluginResult(LMRPluginResult::messageAsString(LMRCommandStatusOK, basePath_), command.callbackId());
  }
}

void LMRWKWebViewEngine::setServerBasePath(const LMRInvokedUrlCommand& command) {
  Value path = command.argumentAtIndex(0);
  if (!path.is_string()) return;
  basePath_ = path.get<std::string>();
  // The handler gets the new folder before the reload below, so the requests of that load are
  // served from it. The change lasts for this run unless persistServerBasePath stores it.
  if (handler_) handler_->setAssetPath(basePath_);
  if (webView_) {
    // The address stays the same and only the folder behind it changes, so the application starts
    // again from the server's root.
    if (auto url = lumora::URL::parse(localServer_)) webView_->loadRequest(lumora::webkit::URLRequest::withURL(*url));
  }
}

void LMRWKWebViewEngine::persistServerBasePath(const LMRInvokedUrlCommand&) {
  auto defaults = lumora::UserDefaults::standard();
  if (!defaults) return;
  // Only the name is stored: "x/y/abc" is kept as "abc". getStartPath looks for it directly inside
  // the snapshots folder, so a folder elsewhere is not found again.
  defaults->setString(kServerBasePathKey, lastPathComponent(basePath_));
  defaults->synchronize();
}

// ---- Script messages ----

void LMRWKWebViewEngine::didReceiveOtherScriptMessage(const lumora::webkit::ScriptMessage& message) {
  if (message.name == "stopScroll") handleStopScroll();
}

void LMRWKWebViewEngine::handleStopScroll() {
  lumora::logLine("LMRWKWebViewEngine: handleStopScroll");
  if (!webView_) return;
  // WebKitGTK scrolls the page itself; the web view's one scroll view is the model.
  auto& scrollView = webView_->scrollView();
  // The flag ends as it began. Testing it first matters, because an unconditional switch off and
  // on would enable scrolling that the settings had turned off.
  if (scrollView.scrollEnabled && !scrollView.hidden) {
    scrollView.scrollEnabled = false;
    scrollView.scrollEnabled = true;
  }
  // Runs even when scrolling was already off, so the page gets its callback either way. The page
  // has to define window.TarvaStopScroll, or the script throws.
  webView_->evaluateJavaScript("window.TarvaStopScroll.fire()");
}

// ---- Navigation ----

bool LMRWKWebViewEngine::handOverNavigation(const lumora::URL& url) {
  // URLs with these schemes are meant for other applications, not for display in the web view.
  // True means the URL was passed to the system, and false leaves the navigation to the caller.
  const std::string& scheme = url.scheme();
  if (scheme != "tel" && scheme != "mailto" && scheme != "facetime" && scheme != "sms" && scheme != "maps") {
    return false;
  }
  lumora::ui::Application::sharedApplication().openURL(url, Value::object());
  return true;
}
