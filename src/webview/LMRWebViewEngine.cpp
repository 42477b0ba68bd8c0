/*
 * Sets up the web view from the app's settings and decides how the app's pages reach it: as file
 * URLs, or under a custom scheme served by LMRURLSchemeHandler. pluginInitialize makes that choice
 * first and keeps it in isFileScheme_, scheme_ and assetsURL_; the bridge scope, the page schemes
 * and the handler are then built from it. It fills a configuration, creates a new web view from it
 * and applies the settings that can change later through updateSettings. loadRequest relies on the
 * same state, sending file URLs through rewrittenFileURL when a custom scheme is in use.
 */
#include "webview/LMRWebViewEngine.h"

#include <filesystem>

#include "bridge/LMRInvokedUrlCommand.h"
#include "bridge/LMRSettings.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/ScrollView.h"
#include "platform/webkit/UserContentController.h"
#include "webview/LMRFilesystemURLSchemeHandler.h"
#include "webview/LMRWebViewProcessPoolFactory.h"
#include "webview/LMRWebViewWeakScriptMessageHandler.h"

using lumora::Value;
namespace webkit = lumora::webkit;

LMR_REGISTER_PLUGIN(LMRWebViewEngine) {
  actions.add("allowsBackForwardNavigationGestures", &LMRWebViewEngine::allowsBackForwardNavigationGestures);
}

namespace {

std::optional<std::string> stringSetting(const Value& settings, std::string_view key) {
  return lumoraStringSettingForKey(settings, key, LMRStringSetting::Text);
}

std::string lowercased(std::string text) { return lmr_lowercase(text); }

// The start page without its query and fragment.
std::string startPagePath(const std::string& startPage) { return startPage.substr(0, startPage.find_first_of("?#")); }

}  // namespace

// Gives null for a view that is not a web view, so callers must check the result.
webkit::WebScrollView* lmr_scrollView(lumora::ui::View& view) {
  if (auto* webView = dynamic_cast<webkit::WebView*>(&view)) return &webView->scrollView();
  return nullptr;
}

// ---- creation ----

std::shared_ptr<LMRWebViewEngine> LMRWebViewEngine::initWithFrame(
    const lumora::ui::Rect& frame, std::shared_ptr<webkit::WebViewConfiguration> configuration) {
  return std::make_shared<LMRWebViewEngine>(Passkey{}, frame, std::move(configuration));
}

LMRWebViewEngine::LMRWebViewEngine(Passkey, const lumora::ui::Rect& frame,
                                   std::shared_ptr<webkit::WebViewConfiguration> configuration)
    : LMRWebViewEngineCore("LMRWebViewEngine"), configuration_(std::move(configuration)) {
  // A first web view, made before the settings are read. pluginInitialize replaces it and keeps
  // only its frame. The member is used here because the parameter has been moved from.
  webView_ = webkit::WebView::create(frame, configuration_);
}

std::shared_ptr<webkit::WebViewConfiguration> LMRWebViewEngine::createConfigurationFromSettings(
    const Value& settings) {
  // A configuration given at creation is changed in place, not copied, and keeps its own process
  // pool. Only one made here gets the shared pool.
  auto configuration = configuration_;
  if (!configuration) {
    configuration = std::make_shared<webkit::WebViewConfiguration>();
    configuration->setProcessPool(LMRWebViewProcessPoolFactory::sharedFactory().sharedProcessPool());
  }
  // Without a settings object none of the defaults below are applied, so a supplied configuration
  // keeps its values.
  if (!settings.is_object()) return configuration;

  configuration->allowsInlineMediaPlayback = lumoraBoolSettingForKey(settings, "AllowInlineMediaPlayback", false);

  // One word is expected, in any case: "Audio" matches "audio", while "audio,video" matches
  // nothing and ends in the last branch. An absent setting ends there as well, so playback then
  // needs a user action for all types.
  std::string mediaTypes = lowercased(stringSetting(settings, "MediaTypesRequiringUserActionForPlayback").value_or(""));
  if (mediaTypes == "none") {
    configuration->mediaTypesRequiringUserActionForPlayback = webkit::AudiovisualMediaTypeNone;
  } else if (mediaTypes == "audio") {
    configuration->mediaTypesRequiringUserActionForPlayback = webkit::AudiovisualMediaTypeAudio;
  } else if (mediaTypes == "video") {
    configuration->mediaTypesRequiringUserActionForPlayback = webkit::AudiovisualMediaTypeVideo;
  } else if (mediaTypes == "all") {
    configuration->mediaTypesRequiringUserActionForPlayback = webkit::AudiovisualMediaTypeAll;
  } else {
    lumora::logLine(
        "Invalid \"MediaTypesRequiringUserActionForPlayback\" was detected. Fallback to default value of \"all\" "
        "types.");
    configuration->mediaTypesRequiringUserActionForPlayback = webkit::AudiovisualMediaTypeAll;
  }

  configuration->suppressesIncrementalRendering =
      lumoraBoolSettingForKey(settings, "SuppressesIncrementalRendering", false);

  bool airPlay = lumoraBoolSettingForKey(settings, "MediaPlaybackAllowsAirPlay", true);
  // This key wins over the one above when both are set: MediaPlaybackAllowsAirPlay false with
  // AllowsAirPlayForMediaPlayback true gives true.
  if (lumoraSettingForKey(settings, "AllowsAirPlayForMediaPlayback")) {
    airPlay = lumoraBoolSettingForKey(settings, "AllowsAirPlayForMediaPlayback", true);
  }
  configuration->allowsAirPlayForMediaPlayback = airPlay;

  std::string applicationName = configuration->applicationNameForUserAgent;
  auto append = stringSetting(settings, "AppendUserAgent");
  // The text is added after the name already configured: "Shop" and "Kiosk/2" give "Shop Kiosk/2".
  // With OverrideUserAgent set it is left out, as pluginInitialize then replaces the whole agent.
  if (!lumoraSettingForKey(settings, "OverrideUserAgent") && append) {
    applicationName = applicationName + " " + *append;
  }
  configuration->applicationNameForUserAgent = applicationName;

  auto contentMode = stringSetting(settings, "PreferredContentMode");
  // Compared exactly, without lower-casing: "Mobile" is not recognised and, like an absent
  // setting, leaves the configuration's preference alone.
  if (contentMode == "mobile") {
    configuration->defaultWebpagePreferences().preferredContentMode = webkit::ContentMode::Mobile;
  } else if (contentMode == "desktop") {
    configuration->defaultWebpagePreferences().preferredContentMode = webkit::ContentMode::Desktop;
  }

  configuration->limitsNavigationsToAppBoundDomains =
      lumoraBoolSettingForKey(settings, "LimitsNavigationsToAppBoundDomains", false);
  return configuration;
}

// The order matters. The scheme is settled first because nearly everything after it depends on it;
// the configuration is completed before the web view is created, since WebKit takes over
// controllers and scheme handlers at creation; updateSettings comes last because it needs the
// installed view.
void LMRWebViewEngine::pluginInitialize() {
  auto host = this->host();
  Value settings = currentSettings();

  auto scheme = stringSetting(settings, "scheme");
  // Schemes are case-insensitive and WebKit hands them over lower-cased: "MyApp" is
  // served as "myapp", or no request would ever match it.
  if (scheme) scheme = lmr_lowercase(*scheme);
  // Tested after lower-casing, so "File" also means file pages.
  isFileScheme_ = !scheme || *scheme == "file";
  if (!isFileScheme_) {
    if (webkit::WebView::handlesURLScheme(*scheme)) scheme = "app";
    // LMRURLSchemeHandler compares each request with the host's scheme and answers 404 on a
    // mismatch, so the host must be told the final name, after lower-casing and replacement.
    if (host) host->setAppScheme(*scheme);
    scheme_ = scheme;
    assetsURL_ = *scheme + "://" + stringSetting(settings, "hostname").value_or("localhost");
  }

  std::string title;
  if (auto bundle = lumora::Bundle::mainBundle()) title = lumora::stringOr(bundle->infoDictionary(), "CFBundleDisplayName");
  uiDelegate_ = LMRWebViewUIDelegate::initWithTitle(title);
  uiDelegate_->setAllowNewWindows(lumoraBoolSettingForKey(settings, "AllowNewWindows", false));

  auto userContentController = std::make_shared<webkit::UserContentController>();
  // shared_from_this needs an engine already owned by a shared pointer, so this cannot move into
  // the constructor. The controller is given a wrapper because holding the engine itself would
  // close a ring: engine, web view, configuration, controller, engine.
  std::shared_ptr<webkit::ScriptMessageHandler> handler = std::static_pointer_cast<LMRWebViewEngine>(shared_from_this());
  installCommandBridge(
      *userContentController, LMRWebViewWeakScriptMessageHandler::initWithScriptMessageHandler(handler),
      isFileScheme_
          ? LMRBridgeScope::forFilePages(settings)
          : LMRBridgeScope::forScheme(*scheme, stringSetting(settings, "hostname").value_or("localhost"), settings));
  installConsoleForwarder(*userContentController);
  if (assetsURL_) {
    // Injected at document start, so the page's own scripts can already read the variable.
    userContentController->addUserScript(webkit::UserScript{"window.LMR_ASSETS_URL = '" + *assetsURL_ + "';",
                                                            webkit::UserScriptInjectionTime::AtDocumentStart, true});
  }

  auto configuration = createConfigurationFromSettings(settings);
  // Replaces whatever controller a supplied configuration carried; scripts added to that one do
  // not run in this web view.
  configuration->setUserContentController(userContentController);

  // File-system URLs and bytes for callbacks: read by the app's own pages only.
  if (isFileScheme_) {
    // "null" is how the origin of a file page is written, so it stands where the other branch
    // passes scheme and host.
    installAppPageSchemes(*configuration, "null", [](const lumora::URL& page) { return page.isFileURL(); });
  } else {
    std::string appHost = stringSetting(settings, "hostname").value_or("localhost");
    installAppPageSchemes(*configuration, *scheme + "://" + appHost,
                          [appScheme = *scheme, appHost](const lumora::URL& page) {
                            // The scheme is already lower-case on both sides, but the configured
                            // hostname may not be: "LocalHost" has to match a page on "localhost".
                            // Both values are captured by copy because the check runs long after
                            // this method has returned.
                            return page.scheme() == appScheme &&
                                   lmr_lowercase(page.host().value_or("")) == lmr_lowercase(appHost);
                          });
  }

  if (!isFileScheme_) {
    schemeHandler_ = LMRURLSchemeHandler::initWithHost(host);
    // A refusal is only logged; the engine keeps the scheme and carries on.
    if (!configuration->setURLSchemeHandler(schemeHandler_, *scheme)) {
      lumora::logf("LMRWebViewEngine cannot serve the scheme \"{}\"", *scheme);
    }
  }

  auto webView = webkit::WebView::create(webView_ ? webView_->frame() : lumora::ui::Rect{}, configuration);
  webView->setInspectable(lumoraBoolSettingForKey(settings, "InspectableWebview", false));
  if (auto agent = stringSetting(settings, "OverrideUserAgent")) webView->setCustomUserAgent(*agent);
  // updateSettings below works on webView_, not on this local, which is empty after the move.
  installWebView(std::move(webView), uiDelegate_);

  updateSettings(settings);

  observeForeground();
  lumora::logLine("Using WKWebView");
  // The web view's URL is never lost on the systems this runs on: no URL observer.
}

// Can run again on a live web view. It also resets the back and forward gestures to their setting,
// undoing what script chose through allowsBackForwardNavigationGestures.
void LMRWebViewEngine::updateSettings(const Value& settings) {
  if (!webView_) return;
  webView_->configuration()->preferences().setMinimumFontSize(
      lumoraFloatSettingForKey(settings, "MinimumFontSize", 0.0));
  // Only true has an effect; false leaves the bouncing as it is.
  if (lumoraBoolSettingForKey(settings, "DisallowOverscroll", false)) {
    webkit::WebScrollView& scroll = webView_->scrollView();
    scroll.bounces = false;
    scroll.alwaysBounceVertical = false;
    scroll.alwaysBounceHorizontal = false;
    for (const auto& subview : webView_->subviews()) {
      if (auto* scrollView = dynamic_cast<lumora::ui::ScrollView*>(subview.get())) scrollView->setBounces(false);
    }
    webView_->applyScrolling();
  }
  // Only the exact text "fast" selects the fast rate; an absent or different value gives the
  // normal one.
  webView_->scrollView().decelerationRate = stringSetting(settings, "WKWebViewDecelerationSpeed") == "fast"
                                                ? webkit::ScrollViewDecelerationRate::Fast
                                                : webkit::ScrollViewDecelerationRate::Normal;
  webView_->setAllowsBackForwardNavigationGestures(
      lumoraBoolSettingForKey(settings, "AllowBackForwardNavigationGestures", false));
  webView_->setAllowsLinkPreview(lumoraBoolSettingForKey(settings, "Allow3DTouchLinkPreview", true));
}

// ---- loading ----

bool LMRWebViewEngine::canLoadRequest(const LMRURLRequest&) const {
  // Any URL; file URLs load with read access to their folder.
  return true;
}

// Call this only with a custom scheme in use: assetsURL_ is dereferenced unchecked and is not set
// for file pages.
lumora::URL LMRWebViewEngine::rewrittenFileURL(const lumora::URL& url) const {
  auto host = this->host();
  // Without its query and fragment, so that "index.html?tab=1" can be looked up as the file
  // "index.html".
  std::string startPage = host ? startPagePath(host->startPageOrDefault()) : "index.html";
  auto delegate = commandDelegate();
  auto startFile = delegate ? delegate->pathForResource(startPage) : std::nullopt;
  std::string filePath = url.filePath();
  std::string text;
  if (startFile && *startFile == filePath) {
    text = *assetsURL_ + "/" + startPage;
  } else {
    // A file of the web folder keeps its place under the scheme; any other file is
    // reached through "/_app_file_".
    std::string folder = host ? host->wwwFolderName() : std::string("www");
    auto bundle = lumora::Bundle::mainBundle();
    std::filesystem::path base = std::filesystem::path((bundle ? bundle->bundlePath() : std::string(".")) + "/" + folder)
                                     .lexically_normal();
    // Worked out on the text of the paths alone. With the base "/App/www", "/App/www/js/a.js"
    // gives "js/a.js" and becomes "/js/a.js", while "/App/data/b.txt" gives "../data/b.txt" and
    // becomes "/_app_file_/App/data/b.txt".
    std::filesystem::path inside = std::filesystem::path(filePath).lexically_normal().lexically_relative(base);
    // The result is empty when only one of the two paths is absolute, and "." for the web folder
    // itself; both count as outside. The first component is compared whole, so a folder named
    // "..old" is still inside.
    bool inWebFolder = !inside.empty() && *inside.begin() != ".." && inside != ".";
    std::string path = inWebFolder ? "/" + inside.string() : "/_app_file_" + filePath;
    // A "?" or "#" in a file name must be encoded, or it would end the path early. The real query
    // and fragment are therefore added only afterwards, as the URL has them.
    text = *assetsURL_ + lumora::percentEncode(path, lumora::URLCharacterSet::Path);
  }
  if (url.query()) text += "?" + *url.query();
  if (url.fragment()) text += "#" + *url.fragment();
  auto rewritten = lumora::URL::parse(text);
  // If the new text does not parse, the file URL comes back unchanged.
  return rewritten ? *rewritten : url;
}

void LMRWebViewEngine::loadRequest(const LMRURLRequest& request) {
  if (!webView_) return;
  if (!canLoadRequest(request)) {
    std::string html = fmt::format(
        "<!doctype html><title>Error</title><div style='font-size:2em'>   <p>The WebView engine '{}' is unable to "
        "load the request: {}</p>   <p>Most likely the cause of the error is that the loading of file urls is not "
        "supported in iOS {}.</p></div>",
        className(), request.url.absoluteString(), lumora::Device::current().systemVersion());
    webView_->loadHTMLString(html, std::nullopt);
    return;
  }
  if (request.url.isFileURL()) {
    if (isFileScheme_) {
      // The web view loads a file URL with read access to the folder holding it.
      webView_->loadRequest(webkit::URLRequest::withURL(request.url));
    } else {
      // Loaded as a file, the page would fail the scheme and host check set up in pluginInitialize
      // and could not use the app-only schemes.
      webView_->loadRequest(webkit::URLRequest::withURL(rewrittenFileURL(request.url)));
    }
    return;
  }
  webView_->loadRequest(webkit::URLRequest::withURL(request.url));
}

// The name after any replacement: a configured "https" is reported as "app".
std::optional<std::string> LMRWebViewEngine::servedScheme() const { return isFileScheme_ ? std::nullopt : scheme_; }

// ---- script ----

void LMRWebViewEngine::allowsBackForwardNavigationGestures(const LMRInvokedUrlCommand& command) {
  Value value = command.argumentAtIndex(0);
  // Script's true arrives as a boolean, a number as a number; anything else is false.
  bool allow = (value.is_number() || value.is_boolean()) && lmr_boolValue(value);
  // The text "true" therefore turns the gestures off. No result is sent back to script from here.
  if (webView_) webView_->setAllowsBackForwardNavigationGestures(allow);
}
