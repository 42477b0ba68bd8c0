/*
 * Runs the in-app browser for script: a URL opens in the app, the system or a separate browser,
 * whose events go to the callback of the latest open. One controller lives from open to
 * browserExit, while showBrowser and hide only put it in a window and take it out. Page loads pass
 * decidePolicyForNavigationAction, which can hold them until script calls loadAfterBeforeload.
 * Injected code is evaluated in the page, and its answer returns as the evaluation's result or as
 * a page message, both ending in answerInjection. The last part lets simulator requests press the
 * browser's buttons.
 */
#include "plugins/inappbrowser/LMRWKInAppBrowser.h"

#include <algorithm>

#include "bridge/LMRJSON.h"
#include "bridge/LMRScreenOrientationDelegate.h"
#include "bridge/LMRSettings.h"
#include "bridge/LMRViewController.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/sim/SimServer.h"
#include "platform/uikit/Application.h"
#include "platform/webkit/WebsiteDataStore.h"
#include "plugins/inappbrowser/LMRInAppBrowserNavigationController.h"

namespace ui = lumora::ui;
namespace webkit = lumora::webkit;
using lumora::Value;

LMR_REGISTER_PLUGIN(LMRWKInAppBrowser) {
  actions.add("open", &LMRWKInAppBrowser::open);
  actions.add("close", &LMRWKInAppBrowser::close);
  actions.add("show", &LMRWKInAppBrowser::show);
  actions.add("hide", &LMRWKInAppBrowser::hide);
  actions.add("loadAfterBeforeload", &LMRWKInAppBrowser::loadAfterBeforeload);
  actions.add("injectScriptCode", &LMRWKInAppBrowser::injectScriptCode);
  actions.add("injectScriptFile", &LMRWKInAppBrowser::injectScriptFile);
  actions.add("injectStyleCode", &LMRWKInAppBrowser::injectStyleCode);
  actions.add("injectStyleFile", &LMRWKInAppBrowser::injectStyleFile);
}

namespace {

// Weak, so that it does not keep the plugin alive: getInstance gives null once the plugin is gone.
// The plugin initialized last is the one found.
std::weak_ptr<LMRWKInAppBrowser> gInstance;

// Fixed texts: the scripts evaluated in the browser's pages, as pages and apps expect them.
// Defines, once per page, the function through which injected script answers.
constexpr const char* kAnswerFunction =
    "(function(w){if(!w._lmrMessageHandler) {w._lmrMessageHandler = function(id,d){"
    "w.webkit.messageHandlers.%@.postMessage({d:d, id:id});}}})(window)";

// Wrappers: with a callback (its id fills the quoted placeholder, the source the
// other) and without one.
constexpr const char* kScriptCodeWithCallback = "_lmrMessageHandler('%@',JSON.stringify([eval(%%@)]));";
// The same answer taken from the evaluation's own value instead of a message from the
// page: one crossing less (the evaluation's reply comes back whatever it carries).
constexpr const char* kScriptCodeAnswered = "JSON.stringify([eval(%@)]);";
// In this and the other callback wrappers "%%@" outlives the first filling: inject puts the id in
// for '%@' and leaves "c.src = %@", which injectDeferredObject then fills with the quoted source.
// The onload handler passes no second argument, so its message brings no value for d.
constexpr const char* kScriptFileWithCallback =
    "(function(d) { var c = d.createElement('script'); c.src = %%@; c.onload = function() { "
    "_lmrMessageHandler('%@'); }; d.body.appendChild(c); })(document)";
constexpr const char* kScriptFilePlain =
    "(function(d) { var c = d.createElement('script'); c.src = %@; d.body.appendChild(c); })(document)";
constexpr const char* kStyleCodeWithCallback =
    "(function(d) { var c = d.createElement('style'); c.innerHTML = %%@; c.onload = function() { "
    "_lmrMessageHandler('%@'); }; d.body.appendChild(c); })(document)";
constexpr const char* kStyleCodePlain =
    "(function(d) { var c = d.createElement('style'); c.innerHTML = %@; d.body.appendChild(c); })(document)";
constexpr const char* kStyleFileWithCallback =
    "(function(d) { var c = d.createElement('link'); c.rel='stylesheet'; c.type='text/css'; c.href = %%@; "
    "c.onload = function() { _lmrMessageHandler('%@'); }; d.body.appendChild(c); })(document)";
constexpr const char* kStyleFilePlain =
    "(function(d) { var c = d.createElement('link'); c.rel='stylesheet', c.type='text/css'; c.href = %@; "
    "d.body.appendChild(c); })(document)";

// Fills the "%@" placeholders of `format` with `argument`; "%%" gives "%".
std::string format(std::string_view format, std::string_view argument) {
  std::string out;
  out.reserve(format.size() + argument.size());
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A "%" followed by neither "%" nor "@", or standing last, is copied as it is, so other
    // percent signs in a script need no doubling.
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      // The argument is appended without being scanned, so a "%@" inside injected source stays as
      // written. The placeholders of one format all get the same argument, which is why two
      // different values take two passes.
      if (format[i + 1] == '@') {
        out += argument;
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

// The text as a JSON string literal (quotes included). Bytes that are not UTF-8
// become U+FFFD.
std::string stringLiteral(const std::string& text) {
  return Value(text).dump(-1, ' ', false, Value::error_handler_t::replace);
}

std::string lowercased(const std::optional<std::string>& text) { return text ? lmr_lowercase(*text) : std::string(); }

}  // namespace

std::shared_ptr<LMRWKInAppBrowser> LMRWKInAppBrowser::getInstance() { return gInstance.lock(); }

bool LMRWKInAppBrowser::isValidCallbackId(const std::string& callbackId) {
  // "InAppBrowser" and one to ten digits.
  constexpr std::string_view kPrefix = "InAppBrowser";
  // The prefix must stand at position 0 and in this case: "InAppBrowser7" passes, while
  // "InAppBrowser" alone, "inappbrowser7" and an id with eleven digits do not.
  if (callbackId.rfind(kPrefix, 0) != 0) return false;
  const std::string_view digits = std::string_view(callbackId).substr(kPrefix.size());
  return !digits.empty() && digits.size() <= 10 &&
         digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// True for the schemes that are handed to the system instead of being loaded in the page. The
// whole scheme is compared in lower case, so "TEL" matches and "telx" does not.
bool LMRWKInAppBrowser::isSystemScheme(const std::string& scheme) {
  const std::string lower = lmr_lowercase(scheme);
  for (const char* system : {"itms-appss", "itms-apps", "tel", "sms", "mailto", "geo"}) {
    if (lower == system) return true;
  }
  return false;
}

LMRWKInAppBrowser::~LMRWKInAppBrowser() {
  // A browser still on screen goes with the plugin (the app's view controller went away).
  if (tmpWindow_) tmpWindow_->setHidden(true);
}

void LMRWKInAppBrowser::pluginInitialize() {
  // shared_from_this needs a shared owner to exist already, so this cannot move into a
  // constructor.
  gInstance = std::static_pointer_cast<LMRWKInAppBrowser>(shared_from_this());
  beforeload_.clear();
  waitForBeforeload_ = false;
}

void LMRWKInAppBrowser::onReset() { closeBrowser(); }

void LMRWKInAppBrowser::reply(const std::shared_ptr<const LMRPluginResult>& result,
                              const std::optional<std::string>& callbackId) {
  // Answers one injection command by its own id; the events of the browser go through events_
  // instead, on the callback of open.
  LMRReply(commandDelegate(), callbackId).send(result);
}

void LMRWKInAppBrowser::sendEvent(Value event, LMRCommandStatus status, bool keep) {
  // With no callback id there is nobody to tell and the event is dropped; browserExit relies on
  // this after it has reset the id. A kept callback can take further events, so `keep` is false
  // only for the exit event, the last one.
  if (!callbackId_) return;
  auto result = std::const_pointer_cast<LMRPluginResult>(LMRPluginResult::messageAsDictionary(status, std::move(event)));
  if (keep) {
    events_.sendKeepingCallback(result);
  } else {
    events_.send(result);
  }
}

// ---- open ----

void LMRWKInAppBrowser::open(const LMRInvokedUrlCommand& command) {
  Value urlText = command.argumentAtIndex(0, nullptr, LMRArgumentKind::String);
  std::string target = command.argumentAtIndex(1, "_self", LMRArgumentKind::String).get<std::string>();
  std::string options = command.argumentAtIndex(2, "", LMRArgumentKind::String).get<std::string>();
  // Both are set before the arguments are checked because the error answers below already go
  // through events_. From here on the events of a browser that is still open go to this call's
  // callback too.
  callbackId_ = command.callbackId();
  events_ = replyTo(command);

  // Errors and the final OK keep the callback alive as well, since loadstart, loadstop, exit and
  // the other events arrive on the same one.
  auto answer = [&](std::shared_ptr<const LMRPluginResult> result) {
    events_.sendKeepingCallback(std::const_pointer_cast<LMRPluginResult>(result));
  };
  if (!urlText.is_string()) {
    answer(LMRPluginResult::messageAsString(LMRCommandStatusError, "incorrect number of arguments"));
    return;
  }
  std::optional<lumora::URL> base;
  if (auto engine = webViewEngine()) base = engine->URL();
  const std::string& text = urlText.get_ref<const std::string&>();
  // A relative address is read against the address of the app's own page when there is one.
  // Without that base it has no scheme to borrow, hence the check for an empty scheme below.
  std::optional<lumora::URL> url = base ? lumora::URL::parse(text, *base) : lumora::URL::parse(text);
  if (!url || url->scheme().empty()) {
    // Nothing that could be loaded anywhere.
    answer(LMRPluginResult::messageAsString(LMRCommandStatusError, "invalid URL"));
    return;
  }
  // This host overrides the target script asked for, "_self" included. A URL without a host never
  // equals it.
  if (url->host() == std::optional<std::string>(kLMRInAppBrowserAppStoreHost)) target = "_system";

  // Only "_self" and "_system" are matched, exactly as written; any other target, "_blank" and the
  // empty text included, opens the in-app browser. Without a target argument the default is
  // "_self".
  if (target == "_self") {
    if (auto engine = webViewEngine()) engine->loadRequest(LMRURLRequest{*url});
  } else if (target == "_system") {
    openInSystem(*url);
  } else {
    openInInAppBrowser(*url, options);
  }
  // OK means that the request was passed on by its target, not that a page has loaded; for the
  // in-app browser that is told later by loadstop or loaderror.
  answer(LMRPluginResult::resultWithStatus(LMRCommandStatusOK));
}

void LMRWKInAppBrowser::openInSystem(const lumora::URL& url) {
  // When the system does not open the URL, it is posted as a notification so that observers inside
  // the app can take it. The URL is captured by value because the completion must not depend on
  // the caller's reference.
  ui::Application::sharedApplication().openURL(url, Value::object(), [url](bool opened) {
    if (!opened) lumora::NotificationCenter::defaultCenter().post(LMRPluginHandleOpenURLNotification, url);
  });
}

void LMRWKInAppBrowser::openInInAppBrowser(const lumora::URL& url, const std::string& optionText) {
  const LMRInAppBrowserOptions options = LMRInAppBrowserOptions::parseOptions(optionText);
  auto store = webkit::WebsiteDataStore::defaultDataStore();
  if (options.cleardata) {
    std::weak_ptr<LMRWKInAppBrowser> weak = std::static_pointer_cast<LMRWKInAppBrowser>(shared_from_this());
    // The completion looks the browser up when it runs instead of capturing it, because the plugin
    // may be gone or the browser closed by then. A browser that is still there gets a new process
    // pool.
    store->removeAllData([weak](bool) {
      lumora::logLine("Removed all WKWebView data");
      auto self = weak.lock();
      auto browser = self ? self->inAppBrowserViewController_ : nullptr;
      if (browser && browser->webView()) {
        browser->webView()->configuration()->setProcessPool(std::make_shared<webkit::ProcessPool>());
      }
    });
  }
  // What this option deletes is every cookie of the default data store. The callback holds `store`
  // itself, so the store lives until the cookies have been listed.
  if (options.clearcache) {
    store->getAllCookies([store](std::vector<webkit::HTTPCookie> cookies) {
      for (const auto& cookie : cookies) store->deleteCookie(cookie);
    });
  }
  // Narrower than the step above: only cookies marked as session-only go, and the others stay.
  if (options.clearsessioncache) {
    store->getAllCookies([store](std::vector<webkit::HTTPCookie> cookies) {
      for (const auto& cookie : cookies) {
        if (cookie.isSessionOnly()) store->deleteCookie(cookie);
      }
    });
  }

  // A browser that is still open, hidden or not, is reused. Only a new one receives the options as
  // a whole, through initWithBrowserOptions; the calls after this block apply their options on
  // every open.
  if (!inAppBrowserViewController_) {
    Value settings = Value::object();
    if (auto delegate = commandDelegate()) settings = delegate->settings();
    inAppBrowserViewController_ = LMRWKInAppBrowserViewController::initWithBrowserOptions(options, settings);
    inAppBrowserViewController_->setNavigationDelegate(std::static_pointer_cast<LMRWKInAppBrowser>(shared_from_this()));
    // The app's view controller is asked about orientation only if it implements the interface.
    // The chain runs from the container made in showBrowser to the browser, and from there to this
    // delegate.
    if (auto orientation = std::dynamic_pointer_cast<LMRScreenOrientationDelegate>(viewController())) {
      inAppBrowserViewController_->setOrientationDelegate(orientation);
    }
  }
  auto& browser = *inAppBrowserViewController_;
  browser.showLocationBar(options.location);
  browser.showToolBar(options.toolbar, options.toolbarposition);
  if (options.closebuttoncaption || options.closebuttoncolor) {
    // With lefttoright=yes the index is 4, or 1 when hidenavigationbuttons=yes; otherwise it is 0.
    // It matters only together with a caption or a colour, since without either the button is left
    // alone.
    std::size_t index = options.lefttoright ? (options.hidenavigationbuttons ? 1 : 4) : 0;
    browser.setCloseButtonTitle(options.closebuttoncaption, options.closebuttoncolor, index);
  }

  // An absent style becomes empty text and so, like an unknown one, ends as full screen;
  // "PageSheet" matches because of the lower-casing. The styles are stored on the browser, and
  // showBrowser copies them to each container.
  const std::string presentation = lowercased(options.presentationstyle);
  browser.setModalPresentationStyle(presentation == "pagesheet"   ? ui::ModalPresentationStyle::PageSheet
                                    : presentation == "formsheet" ? ui::ModalPresentationStyle::FormSheet
                                                                  : ui::ModalPresentationStyle::FullScreen);
  const std::string transition = lowercased(options.transitionstyle);
  browser.setModalTransitionStyle(transition == "fliphorizontal"  ? ui::ModalTransitionStyle::FlipHorizontal
                                  : transition == "crossdissolve" ? ui::ModalTransitionStyle::CrossDissolve
                                                                  : ui::ModalTransitionStyle::CoverVertical);
  if (options.disallowoverscroll && browser.webView()) {
    browser.webView()->scrollView().bounces = false;
    browser.webView()->applyScrolling();  // a reused browser's page is already there
  }

  // Must come before navigateTo: the decision on that first load reads both members, and with a
  // mode set the very first page is already held until script releases it.
  beforeload_ = options.beforeload;
  waitForBeforeload_ = !beforeload_.empty();
  browser.navigateTo(url);
  // A hidden browser loads its page all the same, and a later show command brings it on screen.
  if (!options.hidden) showBrowser(true);
}

// ---- show, hide, close ----

void LMRWKInAppBrowser::show(const LMRInvokedUrlCommand&) { showBrowser(true); }

void LMRWKInAppBrowser::showBrowser(bool animated) {
  auto browser = inAppBrowserViewController_;
  if (!browser) {
    lumora::logLine("Tried to show IAB after it was closed.");
    return;
  }
  // Each showing wraps the same browser in a new container, which is what gets presented. The
  // styles are copied over because the container, not the browser, is the presented controller.
  auto container = std::make_shared<LMRInAppBrowserNavigationController>(browser);
  container->setOrientationDelegate(browser);
  container->setNavigationBarHidden(true);
  container->setModalPresentationStyle(browser->modalPresentationStyle());
  container->setModalTransitionStyle(browser->modalTransitionStyle());
  container->setPresentationControllerDelegate(browser);

  std::weak_ptr<LMRWKInAppBrowser> weak = std::static_pointer_cast<LMRWKInAppBrowser>(shared_from_this());
  // Runs later on the main queue, when the browser may have been closed or replaced by another.
  // The container is presented only if its top controller is still the current browser; the weak
  // pointer covers a plugin that has gone.
  lumora::dispatch::mainAsync([weak, container, animated] {
    auto self = weak.lock();
    if (!self || !self->inAppBrowserViewController_ ||
        self->inAppBrowserViewController_ != container->topViewController()) {
      return;
    }
    // The window is kept if there is one, but the root is new each time, so nothing is presented
    // on it yet. The window is made visible before the root presents, as UIKit expects a presenter
    // to be in a visible window.
    if (!self->tmpWindow_) self->tmpWindow_ = std::make_shared<ui::Window>(ui::Screen::mainScreen().bounds());
    auto root = std::make_shared<ui::ViewController>();
    self->tmpWindow_->setRootViewController(root);
    self->tmpWindow_->setWindowLevel(ui::kWindowLevelNormal);
    self->tmpWindow_->makeKeyAndVisible();
    root->presentViewController(container, animated);
  });
}

void LMRWKInAppBrowser::hide(const LMRInvokedUrlCommand&) {
  // What presents the browser goes with the window; it is kept for the dismissal.
  std::shared_ptr<ui::ViewController> presenter;
  // The window goes even when no browser is left. The root must be read before the reset, because
  // the dismissal below runs after the plugin has let go of the window.
  if (tmpWindow_) {
    presenter = tmpWindow_->rootViewController();
    tmpWindow_->setHidden(true);
    tmpWindow_.reset();
  }
  if (!inAppBrowserViewController_) {
    lumora::logLine("Tried to hide IAB after it was closed.");
    return;
  }
  std::weak_ptr<LMRWKInAppBrowser> weak = std::static_pointer_cast<LMRWKInAppBrowser>(shared_from_this());
  // Only the presentation is undone. The controller and its page stay in
  // inAppBrowserViewController_ and no exit event is sent, so show can present the same page again
  // in a new container.
  lumora::dispatch::mainAsync([weak, presenter] {
    auto self = weak.lock();
    if (!self || !self->inAppBrowserViewController_ || !presenter) return;
    if (presenter->presentedViewController()) presenter->dismissViewController(true);
  });
}

void LMRWKInAppBrowser::close(const LMRInvokedUrlCommand&) { closeBrowser(); }

void LMRWKInAppBrowser::closeBrowser() {
  if (!inAppBrowserViewController_) {
    lumora::logLine("IAB.close() called but it was already closed.");
    return;
  }
  // This only asks the controller to close; the member stays set until browserExit clears it and
  // takes everything down.
  inAppBrowserViewController_->close();
}

void LMRWKInAppBrowser::browserExit() {
  // The exit event must go out while the id is still set, since sendEvent drops events without
  // one. Resetting the id then makes it the last event and keeps a second call from sending
  // another.
  if (callbackId_) {
    sendEvent({{"type", "exit"}}, LMRCommandStatusOK, false);
    callbackId_.reset();
  }
  // Moving the controller out first makes the plugin count as closed during the rest of the
  // teardown, while the local pointer keeps the controller alive until the end.
  auto browser = std::move(inAppBrowserViewController_);
  if (browser) {
    if (auto configuration = browser->configuration()) {
      // Removed under the name that the injected answer function posts to, so that the page's
      // messages no longer reach the plugin.
      configuration->userContentController()->removeScriptMessageHandler(kLMRInAppBrowserMessageHandler);
    }
    browser->setConfiguration(nullptr);
    if (auto webView = browser->webView()) {
      // Loading stops before the delegates are cleared. A failure reported at this point causes no
      // event, because didFailNavigation finds no callback id any more.
      webView->stopLoading();
      webView->removeFromSuperview();
      webView->setUIDelegate({});
      webView->setNavigationDelegate({});
      browser->setWebView(nullptr);
    }
    browser->setNavigationDelegate(nullptr);
  }
  if (tmpWindow_) {
    tmpWindow_->setHidden(true);
    tmpWindow_.reset();
  }
}

// ---- beforeload ----

void LMRWKInAppBrowser::loadAfterBeforeload(const LMRInvokedUrlCommand& command) {
  Value urlText = command.argumentAtIndex(0, nullptr, LMRArgumentKind::String);
  // Only logged: the call goes on and loads the URL even when no beforeload mode is set.
  if (beforeload_.empty()) {
    lumora::logLine("unexpected loadAfterBeforeload called without feature beforeload=get|post");
  }
  if (!inAppBrowserViewController_) {
    lumora::logLine("Tried to invoke loadAfterBeforeload on IAB after it was closed.");
    return;
  }
  std::optional<lumora::URL> url;
  // Read without a base, unlike in open, so script should hand back the full address it got in the
  // beforeload event.
  if (urlText.is_string()) url = lumora::URL::parse(urlText.get_ref<const std::string&>());
  if (!url) {
    lumora::logLine("loadAfterBeforeload called with nil argument, ignoring.");
    return;
  }
  // Lowering the flag before navigateTo lets this one load through;
  // decidePolicyForNavigationAction raises it again as the load passes. So page A is held,
  // released here and loaded, and the next link to page B is held again.
  waitForBeforeload_ = false;
  inAppBrowserViewController_->navigateTo(*url);
}

// ---- Navigation ----

void LMRWKInAppBrowser::decidePolicyForNavigationAction(webkit::WebView& webView,
                                                        const webkit::NavigationAction& action,
                                                        webkit::NavigationDelegate::DecisionHandler decisionHandler) {
  const lumora::URL& url = action.request.url;
  const std::string urlText = url.absoluteString();
  // A load counts as top-level when its address equals that of the main document. A frame inside
  // the page normally differs from it and is neither held nor reported with loadstart; a request
  // without a main document address is treated the same way.
  const bool topLevel = action.request.mainDocumentURL && urlText == action.request.mainDocumentURL->absoluteString();
  const std::string& method = action.request.httpMethod;
  bool useBeforeload = false;

  // This mode holds nothing: each navigation, frames included, sends the error and then continues
  // below like an ordinary load.
  if (beforeload_ == "post") {
    lumora::logLine("beforeload doesn't yet support POST requests");
    sendEvent({{"type", "loaderror"},
               {"url", urlText},
               {"code", "-1"},
               {"message", "beforeload doesn't yet support POST requests"}},
              LMRCommandStatusError);
  } else if (topLevel && (beforeload_ == "yes" || (beforeload_ == "get" && method == "GET"))) {
    // Held: script learns the URL and the load is cancelled, to be started anew by
    // loadAfterBeforeload. The return matters because WebKit wants the decision handler called
    // exactly once, and the code below calls it too. With "get", a top-level request of another
    // method is not held.
    if (waitForBeforeload_) {
      sendEvent({{"type", "beforeload"}, {"url", urlText}});
      decisionHandler(webkit::NavigationActionPolicy::Cancel);
      return;
    }
    useBeforeload = true;
  }

  // Checked after beforeload, so a top-level "tel" address in mode "yes" is first offered to
  // script and reaches the system only once script has passed it back. No loadstart is sent for
  // it.
  const bool system = isSystemScheme(url.scheme());
  if (system) {
    webView.stopLoading();
    openInSystem(url);
  } else if (callbackId_ && topLevel) {
    sendEvent({{"type", "loadstart"}, {"url", urlText}});
  }
  // Raised again only by a load that was just let through, so the next top-level load is held in
  // its turn. Loads inside frames leave the flag as it is.
  if (useBeforeload) waitForBeforeload_ = true;

  if (system) {
    decisionHandler(webkit::NavigationActionPolicy::Cancel);
  } else if (!action.targetFrame) {
    // A request for a new window loads here instead.
    webView.loadRequest(action.request);
    decisionHandler(webkit::NavigationActionPolicy::Cancel);
  } else {
    decisionHandler(webkit::NavigationActionPolicy::Allow);
  }
}

void LMRWKInAppBrowser::didStartProvisionalNavigation(webkit::WebView&) {
  lumora::logLine("didStartProvisionalNavigation");
}

namespace {

std::string currentURLText(webkit::WebView& webView, const std::shared_ptr<LMRWKInAppBrowserViewController>& browser) {
  // The web view's own address comes first; the controller's stands in while the view has none.
  // With neither, the event carries an empty url.
  if (auto url = webView.URL()) return url->absoluteString();
  if (browser && browser->currentURL()) return browser->currentURL()->absoluteString();
  return {};
}

}  // namespace

void LMRWKInAppBrowser::didFinishNavigation(webkit::WebView& webView) {
  if (!callbackId_) return;
  sendEvent({{"type", "loadstop"}, {"url", currentURLText(webView, inAppBrowserViewController_)}});
}

void LMRWKInAppBrowser::didFailNavigation(webkit::WebView& webView, const webkit::Error& error) {
  if (!callbackId_) return;
  sendEvent({{"type", "loaderror"},
             {"url", currentURLText(webView, inAppBrowserViewController_)},
             {"code", error.code},
             {"message", error.localizedDescription}},
            LMRCommandStatusError);
}

// ---- Messages from the page ----

void LMRWKInAppBrowser::didReceiveScriptMessage(webkit::UserContentController&, const webkit::ScriptMessage& message) {
  const Value& body = message.body;
  // Two kinds of message share this handler: an object with id and d is the answer of an injected
  // script, and a string is JSON that the page itself sends to the app. The string {"a":1} reaches
  // script as a message event whose data is that object; text that does not parse is dropped.
  if (body.is_object()) {
    auto id = body.find("id");
    if (id == body.end() || !id->is_string()) {
      lumora::logLine("InAppBrowser callback called with missing or non-string callback id");
      return;
    }
    const std::string& callbackId = id->get_ref<const std::string&>();
    if (!isValidCallbackId(callbackId)) {
      // The page chose the id: it is echoed cut, as the bridge echoes what it refuses.
      lumora::logf("InAppBrowser callback called with invalid callbackId: {}", lmr_echoText(callbackId));
      return;
    }
    auto d = body.find("d");
    // A missing d is passed on as null, the same as an explicit null.
    answerInjection(callbackId, d == body.end() ? Value() : *d);
    return;
  }
  if (body.is_string() && callbackId_) {
    auto parsed = lumora::parseJson(body.get_ref<const std::string&>(), false);
    if (parsed) sendEvent({{"type", "message"}, {"data", std::move(*parsed)}});
  }
  // Anything else carries nothing: ignored.
}

void LMRWKInAppBrowser::answerInjection(const std::string& callbackId, const Value& d) {
  // No value means that an injected file or style has loaded: the wrappers' onload handlers send
  // none, and the command is answered with an empty array.
  if (d.is_null()) {
    reply(LMRPluginResult::messageAsArray(LMRCommandStatusOK, Value::array()), callbackId);
    return;
  }
  if (!d.is_string()) return;  // carries nothing an answer uses
  // The page's text goes through the one JSON reader with its nesting limit: text
  // nested deeper would be accepted here and overflow the stack when written out.
  auto parsed = lumora::parseJson(d.get_ref<const std::string&>());
  // Script results come wrapped in an array, so "[2]" is answered as an array holding 2. Text that
  // is broken JSON, or JSON other than an array, gets the JSON error status instead.
  if (parsed && parsed->is_array()) {
    reply(LMRPluginResult::messageAsArray(LMRCommandStatusOK, std::move(*parsed)), callbackId);
  } else {
    reply(LMRPluginResult::resultWithStatus(LMRCommandStatusJSONError), callbackId);
  }
}

// ---- Injection ----

void LMRWKInAppBrowser::injectDeferredObject(const std::string& source, const std::optional<std::string>& wrapper,
                                             const std::optional<std::string>& answerTo) {
  auto browser = inAppBrowserViewController_;
  auto webView = browser ? browser->webView() : nullptr;
  // Without a browser or web view nothing runs and the command gets no reply.
  if (!webView) return;
  std::string script = source;
  // The source goes in as a quoted literal, so its own quotes and line breaks cannot end the
  // surrounding expression. For kScriptCodeAnswered the source 1+1 becomes
  // JSON.stringify([eval("1+1")]); and yields "[2]"; an undefined value yields "[null]".
  if (wrapper) script = format(*wrapper, stringLiteral(source));
  // Weak because the evaluation may end after the plugin has gone. It is set only when the result
  // is to be used as the answer.
  std::weak_ptr<LMRWKInAppBrowser> weak =
      answerTo ? std::static_pointer_cast<LMRWKInAppBrowser>(shared_from_this()) : nullptr;
  // The answer function goes first, in the same evaluation: one trip to the page.
  webView->evaluateJavaScript(format(kAnswerFunction, kLMRInAppBrowserMessageHandler) + ";\n" + script,
                              [script, weak, answerTo](const Value& result, const std::optional<webkit::Error>& error) {
    // A script that throws is only logged, together with its text, and answerTo gets no reply.
    // Without answerTo a result that is neither null nor empty text is logged, and an answer
    // through the page arrives separately in didReceiveScriptMessage.
    if (error) {
      lumora::logf("evaluateJavaScript error : {} : {}", error->localizedDescription, script);
    } else if (answerTo) {
      if (auto self = weak.lock()) self->answerInjection(*answerTo, result);
    } else if (!result.is_null() && !(result.is_string() && result.get_ref<const std::string&>().empty())) {
      lumora::logf("{}", result.is_string() ? result.get<std::string>() : result.dump());
    }
  });
}

std::optional<std::string> LMRWKInAppBrowser::answerableCallbackId(const LMRInvokedUrlCommand& command) {
  // The same form check as in didReceiveScriptMessage, so an id that is put into a wrapper is one
  // that will be accepted when the page sends it back.
  const auto& id = command.callbackId();
  if (id && *id != "INVALID" && isValidCallbackId(*id)) return id;
  return std::nullopt;
}

void LMRWKInAppBrowser::inject(const LMRInvokedUrlCommand& command, const char* callbackWrapper,
                               const char* plainWrapper) {
  Value source = command.argumentAtIndex(0, nullptr, LMRArgumentKind::String);
  // A source that is not a string is ignored without a reply.
  if (!source.is_string()) return;
  std::optional<std::string> wrapper;
  // Only an id the answer can be checked against goes into the page; others run
  // as if no callback were waiting.
  if (auto id = answerableCallbackId(command)) {
    // First of the two fillings: the id goes in here, the quoted source in injectDeferredObject.
    // Without an answerable id and without a plain wrapper, the source runs exactly as it was
    // given.
    wrapper = format(callbackWrapper, *id);
  } else if (plainWrapper) {
    wrapper = plainWrapper;
  }
  injectDeferredObject(source.get<std::string>(), wrapper);
}

void LMRWKInAppBrowser::injectScriptCode(const LMRInvokedUrlCommand& command) {
  Value source = command.argumentAtIndex(0, nullptr, LMRArgumentKind::String);
  // The script's value is there when its evaluation ends: it answers from the
  // evaluation's reply, as the answer function would have with a message.
  auto id = answerableCallbackId(command);
  if (source.is_string() && id) {
    injectDeferredObject(source.get<std::string>(), kScriptCodeAnswered, *id);
    return;
  }
  // Reached without an answerable id or without a string source. In the first case the null plain
  // wrapper makes the source run unwrapped; in the second inject does nothing.
  inject(command, kScriptCodeWithCallback, nullptr);
}

// The answer waits for the element's onload, so it arrives as a page message after the file has
// loaded, not when the evaluation ends. Both style commands below work the same way.
void LMRWKInAppBrowser::injectScriptFile(const LMRInvokedUrlCommand& command) {
  inject(command, kScriptFileWithCallback, kScriptFilePlain);
}

void LMRWKInAppBrowser::injectStyleCode(const LMRInvokedUrlCommand& command) {
  inject(command, kStyleCodeWithCallback, kStyleCodePlain);
}

void LMRWKInAppBrowser::injectStyleFile(const LMRInvokedUrlCommand& command) {
  inject(command, kStyleFileWithCallback, kStyleFilePlain);
}

// ---- lumora sim: the person using the browser ----

namespace {

// Works the browser as a person would: it fails unless the browser is on screen and the wanted
// control is shown and enabled, and it presses the real buttons, so the usual handling follows.
lumora::SimResult browserSimCommand(const Value& request) {
  auto action = request.find("action");
  if (action == request.end() || !action->is_string()) {
    return lumora::SimResult::failure("\"action\" must be close, back, forward or swipe");
  }
  auto plugin = LMRWKInAppBrowser::getInstance();
  auto browser = plugin ? plugin->inAppBrowserViewController() : nullptr;
  if (!browser) return lumora::SimResult::failure("no in-app browser is open");
  if (!browser->isViewVisible()) return lumora::SimResult::failure("the in-app browser is not on screen");
  const std::string& name = action->get_ref<const std::string&>();
  // Handled apart from the buttons, because the swipe acts on the container around the browser;
  // its refusal is reported as a failure.
  if (name == "swipe") {
    auto container = browser->parentViewController();
    if (!container || !container->swipeToDismiss()) {
      return lumora::SimResult::failure("only a sheet can be swiped down (presentationstyle=pagesheet or formsheet)");
    }
    return lumora::SimResult::success();
  }
  std::shared_ptr<ui::BarButtonItem> button;
  if (name == "close") button = browser->closeButton();
  else if (name == "back") button = browser->backButton();
  else if (name == "forward") button = browser->forwardButton();
  else return lumora::SimResult::failure("\"action\" must be close, back, forward or swipe");
  const auto& items = browser->toolbar()->items();
  // A button can exist without being offered, so the toolbar must be visible and hold this very
  // item before it is tapped.
  if (browser->toolbar()->hidden() || std::find(items.begin(), items.end(), button) == items.end()) {
    return lumora::SimResult::failure("the in-app browser shows no " + name + " button");
  }
  if (!button->tap()) return lumora::SimResult::failure("the " + name + " button is disabled");
  return lumora::SimResult::success();
}

// The lambda runs while the program's static objects are initialized, which registers the handler
// without any call from elsewhere. The constant exists only to make that happen.
[[maybe_unused]] const bool kSimCommandRegistered = [] {
  lumora::SimServer::setSharedHandler("browser", browserSimCommand);
  return true;
}();

}  // namespace
