/*
 * Connects a WebKit web view to the application around it. Building comes first: scheme handlers,
 * script handlers and scripts go on the configuration, then the finished web view is installed
 * with its delegates. After that, script messages from the page turn into commands for the host,
 * and navigations pass the plugins, a default policy and the engine's own hook before they load.
 * Page starts, finishes and failures become notifications or a load of the host's error page. The
 * web view pointer, the held page bytes and the flag for a loading error page are shared between
 * these steps.
 */
#include "webview/LMRWebViewEngineCore.h"

#include <utility>

#include "bridge/LMRInvokedUrlCommand.h"
#include "bridge/LMRViewController.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/webkit/Console.h"
#include "platform/webkit/UserContentController.h"
#include "webview/LMRNavigationPolicy.h"

using lumora::Value;
namespace webkit = lumora::webkit;

namespace {

bool isCancellation(const webkit::Error& error) {
  // A load replaced by another one, or stopped by a policy decision: nothing failed.
  return (error.domain == webkit::kURLErrorDomain && error.code == webkit::kURLErrorCancelled) ||
         (error.domain == "WebKitPolicyError" && error.code == 102);
}

// The page's console goes to the console sink (standard output under `lumora run`)
// as well as to WebKit's own. The lines of one turn of the page's script cross in one
// message (one crossing per line made a burst of logging cost ten times the work
// that logged it), in their order and before any later bridge message or dialog.
constexpr const char* kConsoleHandlerName = "lumoraConsole";
// Each console call adds two entries to one flat array, the level and the joined text:
// console.log('a', {b: 1}) adds 'log' and 'a {"b":1}'. The first entry of a turn queues a
// microtask that posts the array. flush clears pending before it posts, so a microtask that runs
// after an early flush finds nothing and returns. Values that JSON.stringify throws on, such as
// cyclic objects, fall back to String.
constexpr const char* kConsoleScript = R"((function () {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumoraConsole;
  if (!handler || !window.console) return;
  var pending = null;
  function flush() {
    if (!pending) return;
    var lines = pending;
    pending = null;
    try { handler.postMessage(lines); } catch (e) {}
  }
  ['log', 'info', 'warn', 'error'].forEach(function (level) {
    var original = console[level];
    console[level] = function () {
      var parts = [];
      for (var i = 0; i < arguments.length; i++) {
        var a = arguments[i];
        if (typeof a === 'string') { parts.push(a); continue; }
        try { parts.push(a instanceof Error ? String(a) : JSON.stringify(a)); } catch (e) { parts.push(String(a)); }
      }
      if (!pending) { pending = []; queueMicrotask(flush); }
      pending.push(level, parts.join(' '));
      if (pending.length >= 2000) flush();  // a thousand lines a message at most
      if (original) return original.apply(console, arguments);
    };
  });
  // The bridge sends what was logged before each of its messages; a dialog holds the
  // page, so what was logged before it shows first.
  Object.defineProperty(window, '__lumoraFlushConsole', { value: flush });
  ['alert', 'confirm', 'prompt'].forEach(function (name) {
    var dialog = window[name];
    if (typeof dialog !== 'function') return;
    window[name] = function () { flush(); return dialog.apply(this, arguments); };
  });
})();)";

class ConsoleForwarder : public webkit::ScriptMessageHandler {
 public:
  // The handler is open to the page's own scripts, so the body can have any shape. What is not an
  // array is dropped, and a last entry without a partner is left out: three entries give one line.
  void didReceiveScriptMessage(webkit::UserContentController&, const webkit::ScriptMessage& message) override {
    const Value& body = message.body;
    if (!body.is_array()) return;
    // Level and text, pair after pair.
    for (std::size_t i = 0; i + 1 < body.size(); i += 2) {
      // A malformed pair is skipped whole. The index still moves by two, so the pairs after it
      // keep level and text matched.
      if (!body[i].is_string() || !body[i + 1].is_string()) continue;
      lumora::writeConsole(body[i].get<std::string>(), body[i + 1].get<std::string>());
    }
  }
};

// The entry that lets `url` through the navigation filter: its origin with "/*",
// or the URL itself when it has no host.
std::string allowNavigationSuggestion(const lumora::URL& url) {
  auto host = url.host();
  if (!host || url.scheme().empty()) return url.absoluteString();
  std::string origin = url.scheme() + "://" + *host;
  if (auto port = url.port()) origin += ":" + std::to_string(*port);
  return origin + "/*";
}

void postWithWebView(const char* name, webkit::WebView& webView) {
  // shared_from_this needs the web view to be owned by a shared_ptr already. The notification
  // carries it as a ui::View, so a receiver that wants web view operations has to cast down.
  auto view = std::static_pointer_cast<lumora::ui::View>(webView.shared_from_this());
  lumora::NotificationCenter::defaultCenter().post(name, view, view.get());
}

}  // namespace

LMRWebViewEngineCore::LMRWebViewEngineCore(std::string engineName) : engineName_(std::move(engineName)) {}

LMRWebViewEngineCore::~LMRWebViewEngineCore() {
  // The observer is registered under the raw address of this engine, so the entry has to go before
  // the address can be used again.
  if (observing_) lumora::NotificationCenter::defaultCenter().removeObserver(this);
}

// A host given with setHost is held weakly. Once it is gone, the view controller takes over
// without a further call. The result can still be null, so callers test it.
std::shared_ptr<LMRWebViewEngineHost> LMRWebViewEngineCore::host() const {
  if (auto host = host_.lock()) return host;
  return viewController();
}

Value LMRWebViewEngineCore::currentSettings() const {
  auto delegate = commandDelegate();
  LMRSettingsSnapshot settings = delegate ? delegate->settings() : LMRSettingsSnapshot();
  // Callers can look up keys without checking the kind of value first, since anything but a
  // dictionary is replaced by an empty one.
  return settings.dictionary().is_object() ? settings.dictionary() : Value::object();
}

// ---- building ----

void LMRWebViewEngineCore::installWebView(std::shared_ptr<webkit::WebView> webView,
                                          const std::shared_ptr<webkit::UIDelegate>& uiDelegate) {
  webView_ = std::move(webView);
  // Bytes the page has not fetched go with it.
  webView_->addPageEndObserver([bytes = pageBytes_] { bytes->clear(); });
  // The two delegate roles are decided separately, so a host may take one and leave the other. A
  // null host casts to null and takes neither.
  auto host = this->host();
  if (auto hostUI = std::dynamic_pointer_cast<webkit::UIDelegate>(host)) {
    webView_->setUIDelegate(hostUI);
  } else {
    webView_->setUIDelegate(uiDelegate);
  }
  if (auto hostNavigation = std::dynamic_pointer_cast<webkit::NavigationDelegate>(host)) {
    // From here WebKit reports navigation to the host. The policy checks, page notifications and
    // error page of this engine then run only if something calls its delegate methods.
    webView_->setNavigationDelegate(hostNavigation);
  } else {
    // The engine must itself be owned by a shared_ptr by now, so this step cannot run from a
    // constructor.
    webView_->setNavigationDelegate(std::static_pointer_cast<LMRWebViewEngineCore>(shared_from_this()));
  }
}

void LMRWebViewEngineCore::installAppPageSchemes(webkit::WebViewConfiguration& configuration,
                                                 const std::string& appOrigin,
                                                 const std::function<bool(const lumora::URL&)>& isAppPage) {
  // WebKit reads scheme handlers from the configuration a web view is created with, so this has to
  // come before the web view is made. Setting servesPageBytes_ afterwards is what lets URLForBytes
  // give out URLs.
  LMRFilesystemURLSchemeHandler::install(configuration, appOrigin, isAppPage);
  LMRPageBytesURLSchemeHandler::install(configuration, pageBytes_, appOrigin, isAppPage);
  servesPageBytes_ = true;
}

std::optional<std::string> LMRWebViewEngineCore::URLForBytes(std::shared_ptr<const lumora::ByteBuffer> bytes) {
  // A URL handed out earlier could not be fetched by any page. Callers must be ready for no URL
  // and pass the bytes another way.
  if (!servesPageBytes_ || !webView_) return std::nullopt;
  return pageBytes_->hold(std::move(bytes));
}

void LMRWebViewEngineCore::installCommandBridge(webkit::UserContentController& controller,
                                                const std::shared_ptr<webkit::ScriptMessageHandler>& forwarder,
                                                const LMRBridgeScope& scope) {
  // Both names share one forwarder, and didReceiveScriptMessage tells them apart by name. Handlers
  // registered in a named world are not visible to scripts of the page's own world.
  controller.addScriptMessageHandler(forwarder, kLMRScriptMessageHandlerName, kLMRBridgeWorldName);
  controller.addScriptMessageHandler(forwarder, kLMRBridgeRefusedHandlerName, kLMRBridgeWorldName);
  // The last argument is false, so the script runs in subframes too, and scope.script() has to
  // deal with documents of every frame.
  webkit::UserScript script{scope.script(), webkit::UserScriptInjectionTime::AtDocumentStart, false};
  // The script must run in the same world as the two handlers, or it would not find them.
  script.worldName = kLMRBridgeWorldName;
  controller.addUserScript(script);
}

void LMRWebViewEngineCore::installConsoleForwarder(webkit::UserContentController& controller) {
  // The handler has no state of its own, so one instance is kept and used again for further
  // controllers.
  if (!consoleHandler_) consoleHandler_ = std::make_shared<ConsoleForwarder>();
  // No world is named here, unlike for the command bridge: the script has to replace the console
  // functions that the page itself calls. It runs in the main frame only, so console lines of
  // subframes are not forwarded.
  controller.addScriptMessageHandler(consoleHandler_, kConsoleHandlerName);
  controller.addUserScript(webkit::UserScript{kConsoleScript, webkit::UserScriptInjectionTime::AtDocumentStart, true});
}

void LMRWebViewEngineCore::observeForeground() {
  lumora::logLine(engineName_ + " will reload WKWebView if required on resume");
  // A second observer would reload a lost page twice on one resume. The log line above is still
  // written on each call.
  if (observing_) return;
  observing_ = true;
  // The callback holds the engine weakly, so observing does not keep it alive, and a notification
  // that comes after its end does nothing.
  std::weak_ptr<LMRPlugin> weak = weak_from_this();
  lumora::NotificationCenter::defaultCenter().addObserver(
      this, lumora::kApplicationWillEnterForegroundNotification, nullptr, [weak](const lumora::Notification&) {
        if (auto engine = std::static_pointer_cast<LMRWebViewEngineCore>(weak.lock())) {
          engine->onAppWillEnterForeground();
        }
      });
}

void LMRWebViewEngineCore::updateWithInfo(const std::map<std::string, std::any>& info) {
  if (!webView_) return;
  // Each key is handled on its own, so a missing or unusable entry does not stop the others.
  auto find = [&](const char* key) -> const std::any* {
    auto it = info.find(key);
    return it == info.end() ? nullptr : &it->second;
  };
  using Handlers = std::map<std::string, std::shared_ptr<webkit::ScriptMessageHandler>>;
  if (const std::any* value = find(kScriptMessageHandlersKey)) {
    // any_cast matches the exact stored type. A std::shared_ptr to a derived delegate class, put
    // in without converting it to the base pointer type, does not match and is ignored like a
    // missing key.
    if (const auto* handlers = std::any_cast<Handlers>(value)) {
      // The content controller keeps the handlers; a name in use keeps its own.
      auto controller = webView_->configuration()->userContentController();
      for (const auto& [name, handler] : *handlers) {
        if (handler && controller) controller->addScriptMessageHandler(handler, name);
      }
    }
  }
  if (const std::any* value = find(kNavigationDelegateKey)) {
    if (const auto* delegate = std::any_cast<std::shared_ptr<webkit::NavigationDelegate>>(value);
        delegate && *delegate) {
      // The member is set first because it is the owner: the web view gets a delegate that already
      // has something keeping it alive.
      installedNavigationDelegate_ = *delegate;
      webView_->setNavigationDelegate(installedNavigationDelegate_);
    }
  }
  if (const std::any* value = find(kUIDelegateKey)) {
    if (const auto* delegate = std::any_cast<std::shared_ptr<webkit::UIDelegate>>(value); delegate && *delegate) {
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

// ---- the web view's operations ----

void LMRWebViewEngineCore::loadHTMLString(const std::string& html, const std::optional<lumora::URL>& baseURL) {
  if (webView_) webView_->loadHTMLString(html, baseURL);
}

void LMRWebViewEngineCore::evaluateJavaScript(const std::string& script, EvaluationCompletion completion) {
  // A caller that waits for an answer still gets one, at once and on the same call stack, with a
  // null value and an error text.
  if (!webView_) {
    if (completion) completion(Value(), std::string("no web view"));
    return;
  }
  if (!completion) {
    webView_->evaluateJavaScript(script);
    return;
  }
  webView_->evaluateJavaScript(script, [completion = std::move(completion)](
                                           const Value& result, const std::optional<webkit::Error>& error) {
    // Only the description of a WebKit error is passed on; its domain and code are lost to the
    // caller.
    completion(result, error ? std::optional<std::string>(error->localizedDescription) : std::nullopt);
  });
}

std::optional<lumora::URL> LMRWebViewEngineCore::URL() const { return webView_ ? webView_->URL() : std::nullopt; }

bool LMRWebViewEngineCore::defaultResourcePolicyForURL(const lumora::URL& url) { return url.isFileURL(); }

bool LMRWebViewEngineCore::shouldReloadWebView(const std::optional<lumora::URL>& url,
                                               const std::optional<std::string>& title) {
  return !title || !url || url->absoluteString() == "about:blank";
}

// ---- script ----

void LMRWebViewEngineCore::didReceiveScriptMessage(webkit::UserContentController&,
                                                   const webkit::ScriptMessage& message) {
  if (message.name == kLMRBridgeRefusedHandlerName) {
    lumora::logLine(LMRBridgeScope::refusalLogLine(message.body));
    return;
  }
  if (message.name != kLMRScriptMessageHandlerName) {
    didReceiveOtherScriptMessage(message);
    return;
  }
  // Requests for held bytes come under the same name as commands, so they are tried first. One
  // that is recognised is answered by running a script in the page and does not reach the host.
  if (auto script = pageBytes_->scriptAnsweringRequest(message.body)) {
    evaluateJavaScript(*script, nullptr);
    return;
  }
  auto command = LMRInvokedUrlCommand::commandFromMessageBody(message.body);
  // A body that does not parse as a command is dropped without an answer to the page.
  if (!command) return;
  if (auto host = this->host()) host->submitCommand(*command);
}

// ---- navigation ----

void LMRWebViewEngineCore::decidePolicyForNavigationAction(webkit::WebView&, const webkit::NavigationAction& action,
                                                           DecisionHandler decisionHandler) {
  // WebKit expects the decision handler to be called exactly once, so each call that cancels is
  // followed by a return. A new branch must keep to this.
  const lumora::URL& url = action.request.url;
  bool anyAnswered = false;
  if (auto host = this->host()) {
    LMRNavigationRequest request{url, action.request.mainDocumentURL};
    for (const auto& plugin : host->pluginsOffering<LMRNavigationPolicyHook>()) {
      // Having the hook counts as an answer, whatever the plugin decides. One such plugin that
      // agrees is enough to switch off the default policy below, and the first that refuses ends
      // the loop, so later plugins are not asked.
      anyAnswered = true;
      if (!plugin->shouldOverrideLoadWithRequest(request, static_cast<int>(action.navigationType))) {
        decisionHandler(webkit::NavigationActionPolicy::Cancel);
        return;
      }
    }
  }
  // The engine's own pages load without a plugin's word too: refusing them would
  // leave the app unable to show its start page.
  auto ownScheme = servedScheme();
  bool ownPage = ownScheme && url.scheme() == *ownScheme;
  if (!anyAnswered && !defaultResourcePolicyForURL(url) && !ownPage) {
    // A navigation that opens a new window has no target frame and is not logged here. The
    // notification below is posted in either case.
    if (action.targetFrame && !action.targetFrame->isMainFrame) {
      // Nothing else would tell the person why the frame stays blank.
      lumora::logf(
          "Refused to load url='{}' in a frame: without the navigation filter only the app's own pages load; "
          "the IntentAndNavigationFilter feature with <allow-navigation href=\"{}\" /> would allow it",
          url.absoluteString(), allowNavigationSuggestion(url));
    }
    lumora::NotificationCenter::defaultCenter().post(LMRPluginHandleOpenURLNotification, url, this);
    decisionHandler(webkit::NavigationActionPolicy::Cancel);
    return;
  }
  // Asked last, so the engine hands over only what the plugins or the default policy have let
  // through.
  if (handOverNavigation(url)) {
    decisionHandler(webkit::NavigationActionPolicy::Cancel);
    return;
  }
  decisionHandler(webkit::NavigationActionPolicy::Allow);
}

void LMRWebViewEngineCore::didStartProvisionalNavigation(webkit::WebView& webView) {
  postWithWebView(LMRPluginResetNotification, webView);
}

void LMRWebViewEngineCore::didFinishNavigation(webkit::WebView& webView) {
  // The error page, if that was loading, has arrived. Leaving the flag set would make the next
  // real failure show nothing.
  loadingErrorPage_ = false;
  postWithWebView(LMRPageDidLoadNotification, webView);
}

void LMRWebViewEngineCore::didFailProvisionalNavigation(webkit::WebView& webView, const webkit::Error& error) {
  // Failures before and after the page's first content take the same path, so the error page also
  // covers a server that cannot be reached.
  didFailNavigation(webView, error);
}

void LMRWebViewEngineCore::didFailNavigation(webkit::WebView& webView, const webkit::Error& error) {
  std::string message = "Failed to load webpage with error: " + error.localizedDescription;
  lumora::logLine(message);
  // Whatever ended the error page's load, it is no longer loading.
  bool errorPageFailed = std::exchange(loadingErrorPage_, false);
  // A load replaced by another, or stopped by a decision, has nothing to show.
  if (isCancellation(error)) return;
  auto host = this->host();
  auto errorURL = host ? host->errorURL() : std::nullopt;
  if (!errorURL) return;
  if (errorPageFailed) return;  // showing the error page again would never end
  std::string reference = "?error=" + lumora::percentEncode(message, lumora::URLCharacterSet::Fragment);
  auto target = lumora::URL::parse(reference, *errorURL);
  if (!target) return;
  lumora::logLine(target->absoluteString());
  // Set before the load, so a failure of the error page itself finds it. First failure: false, so
  // the page loads and the flag turns true. Second failure: true, so it stops there and the flag
  // is false again.
  loadingErrorPage_ = true;
  webView.loadRequest(webkit::URLRequest::withURL(*target));
}

// The web view outlives the process that ran its page, so a reload is enough to bring the page
// back.
void LMRWebViewEngineCore::webContentProcessDidTerminate(webkit::WebView& webView) { webView.reload(); }

void LMRWebViewEngineCore::onAppWillEnterForeground() {
  if (!webView_) return;
  // Catches pages lost while the application was in the background. A page with a title and a URL
  // other than about:blank keeps its state.
  if (shouldReloadWebView(webView_->URL(), webView_->title())) {
    lumora::logLine(engineName_ + " reloading!");
    webView_->reload();
  }
}
