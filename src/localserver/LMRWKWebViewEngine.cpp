#include "localserver/LMRWKWebViewEngine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "bridge/LMRCommandQueue.h"
#include "bridge/LMRSettings.h"
#include "bridge/LMRViewController.h"
#include "localserver/LMRWKProcessPoolFactory.h"
#include "localserver/LMRWKWeakScriptMessageHandler.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/Device.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"
#include "platform/webkit/WebKitAdjustments.h"
#include "webview/LMRIntentAndNavigationFilter.h"

#if __has_include("bridge/LMRWebViewEngineRegistry.h")
#include "bridge/LMRWebViewEngineRegistry.h"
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

bool settingPresent(const Value& settings, const char* key) {
  auto value = lumoraSettingForKey(settings, key);
  return value && !value->is_null();
}

std::string settingString(const Value& settings, const char* key) {
  auto value = lumoraSettingForKey(settings, key);
  if (!value || value->is_null()) return {};
  return value->is_string() ? value->get<std::string>() : value->dump();
}

// The last path component, as the platform gives it ("abc" for "x/y/abc/").
std::string lastPathComponent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  return slash == std::string::npos || path == "/" ? path : path.substr(slash + 1);
}

// Reads a bundle file of the web application; logs and answers nothing when it is
// missing or unreadable.
std::optional<std::string> readBundleScript(const std::string& name, const std::string& missingLog,
                                            const std::string& unreadableLog, std::string* folder = nullptr) {
  auto bundle = lumora::Bundle::mainBundle();
  auto path = bundle ? bundle->pathForResource(name, "js", "www") : std::nullopt;
  if (!path) {
    lumora::logLine(missingLog);
    return std::nullopt;
  }
  std::ifstream in(*path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  if (!in || in.bad()) {
    lumora::logf("{}{}", unreadableLog, std::strerror(errno));
    return std::nullopt;
  }
  if (folder) *folder = path->substr(0, path->rfind('/'));
  return text.str();
}

lumora::webkit::UserScript documentStartScript(std::string source) {
  lumora::webkit::UserScript script;
  script.source = std::move(source);
  script.injectionTime = lumora::webkit::UserScriptInjectionTime::AtDocumentStart;
  script.forMainFrameOnly = true;
  return script;
}

// Returns (major, minor) of a version text such as "12.2.1".
std::pair<int, int> majorMinor(const std::string& version) {
  int major = 0, minor = 0;
  std::sscanf(version.c_str(), "%d.%d", &major, &minor);
  return {major, minor};
}

void postWithWebView(const char* name, const std::shared_ptr<WebView>& webView) {
  lumora::NotificationCenter::defaultCenter().post(name, std::shared_ptr<lumora::ui::View>(webView), webView.get());
}

}  // namespace

// ---- Creation ----

std::shared_ptr<LMRWKWebViewEngine> LMRWKWebViewEngine::initWithFrame(const lumora::ui::Rect& frame) {
  return std::make_shared<LMRWKWebViewEngine>(frame);
}

LMRWKWebViewEngine::LMRWKWebViewEngine(const lumora::ui::Rect& frame) : frame_(frame) {}

LMRWKWebViewEngine::~LMRWKWebViewEngine() {
  if (observing_) lumora::NotificationCenter::defaultCenter().removeObserver(this);
}

std::shared_ptr<LMRWKWebViewEngine> LMRWKWebViewEngine::self() {
  return std::static_pointer_cast<LMRWKWebViewEngine>(shared_from_this());
}

Value LMRWKWebViewEngine::currentSettings() const {
  auto delegate = commandDelegate();
  Value settings = delegate ? delegate->settings() : Value();
  return settings.is_object() ? settings : Value::object();
}

// ---- Rules ----

std::string LMRWKWebViewEngine::schemeFromSettings(const Value& settings) {
  std::string scheme = settingString(settings, "iosScheme");
  if (scheme.empty() || scheme == "http" || scheme == "https" || scheme == "file") return "tarva";
  return scheme;
}

std::string LMRWKWebViewEngine::hostFromSettings(const Value& settings) {
  std::string host = settingString(settings, "Hostname");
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

bool LMRWKWebViewEngine::isNewBinary() {
  auto bundle = lumora::Bundle::mainBundle();
  Value info = bundle ? bundle->infoDictionary() : Value::object();
  std::string versionCode = lumora::stringOr(info, "CFBundleVersion");
  std::string versionName = lumora::stringOr(info, "CFBundleShortVersionString");
  auto defaults = lumora::UserDefaults::standard();
  if (!defaults) return true;
  auto lastCode = defaults->stringForKey(kLastBinaryVersionCodeKey);
  auto lastName = defaults->stringForKey(kLastBinaryVersionNameKey);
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
  std::optional<std::string> stored = defaults ? defaults->stringForKey(kServerBasePathKey) : std::nullopt;
  auto disableDeploy = lumoraSettingForKey(currentSettings(), "DisableDeploy");
  bool deployDisabled = disableDeploy && lmr_boolValue(*disableDeploy);
  std::string startPath = www;
  if (!deployDisabled && !isNewBinary() && stored && !stored->empty()) {
    startPath = snapshotsPath() + "/" + lastPathComponent(*stored);
  }
  basePath_ = startPath;
  return startPath;
}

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

bool LMRWKWebViewEngine::shouldReloadWebView(const std::optional<lumora::URL>& url,
                                             const std::optional<std::string>& title) {
  return !title || (url && url->absoluteString() == "about:blank");
}

// ---- Configuration ----

std::shared_ptr<lumora::webkit::WebViewConfiguration> LMRWKWebViewEngine::createConfigurationFromSettings(
    const Value& settings) {
  auto configuration = std::make_shared<lumora::webkit::WebViewConfiguration>();
  configuration->setProcessPool(LMRWKProcessPoolFactory::sharedFactory().sharedProcessPool());
  configuration->mediaTypesRequiringUserActionForPlayback = lumora::webkit::AudiovisualMediaTypeNone;
  if (settings.is_null()) return configuration;

  if (!lumoraBoolSettingForKey(settings, "WKSuspendInBackground", true)) {
    lumora::logLine("iOS 12.2+ detected");
    auto decoded = lumora::base64Decode("YWx3YXlzUnVuc0F0Rm9yZWdyb3VuZFByaW9yaXR5");
    std::string key = decoded ? std::string(decoded->begin(), decoded->end()) : std::string();
    if (key == "alwaysRunsAtForegroundPriority") configuration->alwaysRunsAtForegroundPriority = true;
  }

  std::string applicationName = configuration->applicationNameForUserAgent;
  if (!settingPresent(settings, "OverrideUserAgent") && settingPresent(settings, "AppendUserAgent")) {
    applicationName = applicationName + " " + settingString(settings, "AppendUserAgent");
  }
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
    webView_->scrollView().bounces = false;
  }
  webView_->configuration()->preferences().setMinimumFontSize(
      lumoraFloatSettingForKey(settings, "MinimumFontSize", 0.0));
  webView_->setAllowsLinkPreview(lumoraBoolSettingForKey(settings, "AllowLinkPreview", false));
  webView_->scrollView().scrollEnabled = lumoraBoolSettingForKey(settings, "ScrollEnabled", false);
  webView_->setAllowsBackForwardNavigationGestures(
      lumoraBoolSettingForKey(settings, "AllowBackForwardNavigationGestures", false));
}

// ---- WebKit adjustments ----

void LMRWKWebViewEngine::keyboardDisplayDoesNotRequireUserAction() {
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
  lumora::logLine("LMRWKWebViewEngine: trying to inject XHR polyfill");
  if (auto plugin = readBundleScript("wk-plugin", "LMRWKWebViewEngine: WK plugin was not found",
                                     "LMRWKWebViewEngine: WK plugin can not be loaded: ")) {
    controller.addUserScript(documentStartScript(*plugin + "window.WEBVIEW_SERVER_URL = '" + localServer_ + "';"));
  }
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
      for (auto at = source.find(needle); at != std::string::npos; at = source.find(needle, at + replacement.size())) {
        source.replace(at, needle.size(), replacement);
      }
      lumora::logLine("LMRWKWebViewEngine: auto injecting lumora");
      controller.addUserScript(documentStartScript(std::move(source)));
    }
  }
}

void LMRWKWebViewEngine::pluginInitialize() {
  Value settings = currentSettings();
  std::string scheme = schemeFromSettings(settings);
  localServer_ = scheme + "://" + hostFromSettings(settings);

  auto bundle = lumora::Bundle::mainBundle();
  uiDelegate_ = std::make_shared<LMRWKWebViewUIDelegate>(
      bundle ? lumora::stringOr(bundle->infoDictionary(), "CFBundleDisplayName") : std::string());

  auto userContentController = std::make_shared<lumora::webkit::UserContentController>();
  auto forwarder = std::make_shared<LMRWKWeakScriptMessageHandler>(
      std::weak_ptr<lumora::webkit::ScriptMessageHandler>(self()));
  userContentController->addScriptMessageHandler(forwarder, "lumora");
  userContentController->addScriptMessageHandler(forwarder, "stopScroll");

  addInjectedScripts(*userContentController, settings);

  // "AudioCanMix": the platform has no shared audio session to set; nothing to do.

  auto configuration = createConfigurationFromSettings(settings);
  configuration->setUserContentController(userContentController);

  handler_ = TRVAssetHandler::initWithBasePath(getStartPath(), scheme);
  configuration->setURLSchemeHandler(handler_, scheme);

  if (webView_) webView_->removeFromSuperview();
  webView_ = WebView::create(frame_, configuration);
  // The scroll view WebKit makes for the web view gets the scroll view rules.
  lumora::webkit::WebKitAdjustments::scrollViewDidInit(webView_->scrollView(), lumora::webkit::ScrollViewOrigin::WebKit);
  webView_->scrollView().contentInsetAdjustmentBehavior = lumora::webkit::ScrollViewContentInsetAdjustmentBehavior::Never;
  webView_->setUIDelegate(uiDelegate_);
  if (auto window = lumora::ui::Application::sharedApplication().keyWindow()) window->addSubview(webView_);

  if (settingPresent(settings, "OverrideUserAgent")) {
    webView_->setCustomUserAgent(settingString(settings, "OverrideUserAgent"));
  }

  auto viewController = this->viewController();
  if (auto* ui = dynamic_cast<lumora::webkit::UIDelegate*>(viewController.get())) {
    webView_->setUIDelegate(std::shared_ptr<lumora::webkit::UIDelegate>(viewController, ui));
  }
  if (auto* navigation = dynamic_cast<lumora::webkit::NavigationDelegate*>(viewController.get())) {
    webView_->setNavigationDelegate(std::shared_ptr<lumora::webkit::NavigationDelegate>(viewController, navigation));
  } else {
    webView_->setNavigationDelegate(std::weak_ptr<lumora::webkit::NavigationDelegate>(self()));
  }

  keyboardDisplayDoesNotRequireUserAction();
  if (lumoraBoolSettingForKey(settings, "KeyboardAppearanceDark", false)) setKeyboardAppearanceDark();

  updateSettings(settings);

  lumora::logLine("LMRWKWebViewEngine will reload WKWebView if required on resume");
  if (!observing_) {
    std::weak_ptr<LMRWKWebViewEngine> weak = self();
    lumora::NotificationCenter::defaultCenter().addObserver(
        this, lumora::kApplicationWillEnterForegroundNotification, nullptr,
        [weak](const lumora::Notification& notification) {
          if (auto engine = weak.lock()) engine->onAppWillEnterForeground(notification);
        });
    observing_ = true;
  }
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
  if (auto viewController = this->viewController(); viewController) {
    auto startURL = lumora::URL::parse(viewController->startPageOrDefault());
    auto delegate = commandDelegate();
    if (startURL && delegate) startFilePath = delegate->pathForResource(startURL->path());
  }
  std::string text = localServer_;
  if (!(startFilePath && requestURL.path() == *startFilePath)) text += requestURL.encodedPath();
  lumora::URL url = lumora::URL::parse(text).value_or(requestURL);
  if (requestURL.query()) url = lumora::URL::parse("?" + *requestURL.query(), url).value_or(url);
  if (requestURL.fragment()) url = lumora::URL::parse("#" + *requestURL.fragment(), url).value_or(url);
  return url;
}

void LMRWKWebViewEngine::loadHTMLString(const std::string& html, const std::optional<lumora::URL>& baseURL) {
  if (webView_) webView_->loadHTMLString(html, baseURL);
}

void LMRWKWebViewEngine::evaluateJavaScript(const std::string& script, EvaluationCompletion completion) {
  if (!webView_) {
    if (completion) completion(Value(), std::string("No web view"));
    return;
  }
  webView_->evaluateJavaScript(script, [completion = std::move(completion)](
                                           const Value& result, const std::optional<lumora::webkit::Error>& error) {
    if (!completion) return;
    completion(result, error ? std::optional<std::string>(error->localizedDescription) : std::nullopt);
  });
}

std::optional<lumora::URL> LMRWKWebViewEngine::URL() const {
  return webView_ ? webView_->URL() : std::nullopt;
}

void LMRWKWebViewEngine::updateWithInfo(const std::map<std::string, std::any>& info) {
  if (!webView_) return;
  auto find = [&](const char* key) -> const std::any* {
    auto it = info.find(key);
    return it == info.end() ? nullptr : &it->second;
  };
  using Handlers = std::map<std::string, std::shared_ptr<lumora::webkit::ScriptMessageHandler>>;
  if (const std::any* value = find(kScriptMessageHandlersKey)) {
    if (const auto* handlers = std::any_cast<Handlers>(value)) {
      auto controller = webView_->configuration()->userContentController();
      for (const auto& [name, handler] : *handlers) {
        if (!handler || !controller) continue;
        controller->removeScriptMessageHandler(name);
        controller->addScriptMessageHandler(handler, name);
        installedHandlers_[name] = handler;
      }
    }
  }
  if (const std::any* value = find(kNavigationDelegateKey)) {
    if (const auto* delegate = std::any_cast<std::shared_ptr<lumora::webkit::NavigationDelegate>>(value);
        delegate && *delegate) {
      installedNavigationDelegate_ = *delegate;
      webView_->setNavigationDelegate(installedNavigationDelegate_);
    }
  }
  if (const std::any* value = find(kUIDelegateKey)) {
    if (const auto* delegate = std::any_cast<std::shared_ptr<lumora::webkit::UIDelegate>>(value); delegate && *delegate) {
      installedUIDelegate_ = *delegate;
      webView_->setUIDelegate(installedUIDelegate_);
    }
  }
  if (const std::any* value = find(kWebViewPreferencesKey)) {
    if (const auto* preferences = std::any_cast<Value>(value); preferences && preferences->is_object()) {
      updateSettings(*preferences);
    }
  }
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
  if (handler_) handler_->setAssetPath(basePath_);
  if (webView_) {
    if (auto url = lumora::URL::parse(localServer_)) webView_->loadRequest(lumora::webkit::URLRequest::withURL(*url));
  }
}

void LMRWKWebViewEngine::persistServerBasePath(const LMRInvokedUrlCommand&) {
  auto defaults = lumora::UserDefaults::standard();
  if (!defaults) return;
  defaults->setString(kServerBasePathKey, lastPathComponent(basePath_));
  defaults->synchronize();
}

// ---- Script messages ----

void LMRWKWebViewEngine::didReceiveScriptMessage(lumora::webkit::UserContentController&,
                                                 const lumora::webkit::ScriptMessage& message) {
  if (message.name == "lumora") {
    auto viewController = this->viewController();
    auto queue = viewController ? viewController->commandQueue() : nullptr;
    auto command = LMRInvokedUrlCommand::commandFromMessageBody(message.body);
    if (queue && command) queue->execute(*command);
  } else if (message.name == "stopScroll") {
    handleStopScroll();
  }
}

void LMRWKWebViewEngine::handleStopScroll() {
  lumora::logLine("LMRWKWebViewEngine: handleStopScroll");
  if (!webView_) return;
  // WebKitGTK scrolls the page itself; the web view's one scroll view is the model.
  auto& scrollView = webView_->scrollView();
  if (scrollView.scrollEnabled && !scrollView.hidden) {
    scrollView.scrollEnabled = false;
    scrollView.scrollEnabled = true;
  }
  webView_->evaluateJavaScript("window.TarvaStopScroll.fire()");
}

// ---- Navigation ----

void LMRWKWebViewEngine::decidePolicyForNavigationAction(WebView&, const lumora::webkit::NavigationAction& action,
                                                         DecisionHandler decisionHandler) {
  const lumora::URL& url = action.request.url;
  bool anyAnswered = false;
  if (auto viewController = this->viewController()) {
    // A copy: a plugin may register others while it decides.
    auto plugins = viewController->pluginObjects();
    LMRNavigationRequest request{url, action.request.mainDocumentURL};
    for (const auto& [name, plugin] : plugins) {
      auto* hook = dynamic_cast<LMRNavigationPolicyHook*>(plugin.get());
      if (!hook) continue;
      anyAnswered = true;
      if (!hook->shouldOverrideLoadWithRequest(request, static_cast<int>(action.navigationType))) {
        decisionHandler(lumora::webkit::NavigationActionPolicy::Cancel);
        return;
      }
    }
  }
  if (!anyAnswered && !url.isFileURL()) {
    lumora::NotificationCenter::defaultCenter().post(LMRPluginHandleOpenURLNotification, url, this);
    decisionHandler(lumora::webkit::NavigationActionPolicy::Cancel);
    return;
  }
  const std::string& scheme = url.scheme();
  if (scheme == "tel" || scheme == "mailto" || scheme == "facetime" || scheme == "sms" || scheme == "maps") {
    lumora::ui::Application::sharedApplication().openURL(url, Value::object());
    decisionHandler(lumora::webkit::NavigationActionPolicy::Cancel);
    return;
  }
  decisionHandler(lumora::webkit::NavigationActionPolicy::Allow);
}

void LMRWKWebViewEngine::didStartProvisionalNavigation(WebView&) {
  postWithWebView(LMRPluginResetNotification, webView_);
}

void LMRWKWebViewEngine::didFinishNavigation(WebView&) { postWithWebView(LMRPageDidLoadNotification, webView_); }

void LMRWKWebViewEngine::didFailProvisionalNavigation(WebView& webView, const lumora::webkit::Error& error) {
  didFailNavigation(webView, error);
}

void LMRWKWebViewEngine::didFailNavigation(WebView&, const lumora::webkit::Error& error) {
  std::string message = "Failed to load webpage with error: " + error.localizedDescription;
  lumora::logLine(message);
  auto viewController = this->viewController();
  auto errorURL = viewController ? viewController->errorURL() : std::nullopt;
  if (!errorURL || !webView_) return;
  std::string query = "?error=" + lumora::percentEncode(message, lumora::URLCharacterSet::Fragment);
  auto url = lumora::URL::parse(query, *errorURL);
  if (!url) return;
  lumora::logLine(url->absoluteString());
  webView_->loadRequest(lumora::webkit::URLRequest::withURL(*url));
}

void LMRWKWebViewEngine::webContentProcessDidTerminate(WebView& webView) { webView.reload(); }

void LMRWKWebViewEngine::onAppWillEnterForeground(const lumora::Notification&) {
  if (!webView_) return;
  if (shouldReloadWebView(webView_->URL(), webView_->title())) {
    lumora::logLine("LMRWKWebViewEngine reloading!");
    webView_->reload();
  }
}
