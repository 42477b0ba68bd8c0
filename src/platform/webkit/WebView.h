// A web view on WebKitGTK: a view of the window model whose page is drawn by a
// WebKitWebView widget. The widget is made when first needed (the first load, or
// when the renderer asks for it), which needs GTK and a display; until then the
// web view is a plain model whose settings can be set and read back.
//
// Delegates are held weakly. Everything runs on the main thread; delegate calls
// and completions arrive there.
//
// WebKitGTK does not tell which frame a navigation is for, so the web view works
// it out before it asks the navigation delegate: a new window has no target frame;
// loads it was asked for, reloads and history moves are top-level; for any other
// navigation it asks the page, in a script world of its own, whether one of the
// page's frame elements is being sent to that URL (its src names it). Frames
// inside frames of another origin cannot be seen that way: their navigations
// count as top-level.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/View.h"
#include "platform/webkit/DeviceSurroundings.h"
#include "platform/webkit/Error.h"
#include "platform/webkit/NavigationDelegate.h"
#include "platform/webkit/UIDelegate.h"
#include "platform/webkit/URLRequest.h"
#include "platform/webkit/URLSchemeTask.h"
#include "platform/webkit/WebScrollView.h"
#include "platform/webkit/WebViewConfiguration.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitUserStyleSheet WebKitUserStyleSheet;
typedef struct _WebKitUserContentFilter WebKitUserContentFilter;

namespace lumora::webkit {

class WebView : public ui::View {
  struct Passkey {};

 public:
  // Makes a web view with a copy of `configuration` (a default one when none).
  static std::shared_ptr<WebView> create(const ui::Rect& frame = {},
                                         const std::shared_ptr<WebViewConfiguration>& configuration = nullptr);
  WebView(Passkey, const ui::Rect& frame, std::shared_ptr<WebViewConfiguration> configuration);
  ~WebView() override;

  // True for the schemes WebKit loads itself (http, https, file, about, data, blob,
  // ws, wss, javascript...), which no scheme handler may take.
  static bool handlesURLScheme(const std::string& scheme);

  // The web view's own copy of the configuration it was made with.
  const std::shared_ptr<WebViewConfiguration>& configuration() const { return configuration_; }

  // The WebKitWebView, made on first call (GTK is initialised when it was not yet).
  // Null when GTK cannot be initialised (no display).
  GtkWidget* widget();
  // The renderer shows the web view through its widget.
  GtkWidget* nativeWidget() override { return widget(); }
  WebKitWebView* webKitWebView();
  bool hasWidget() const { return webView_ != nullptr; }

  void setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) { navigationDelegate_ = std::move(delegate); }
  std::shared_ptr<NavigationDelegate> navigationDelegate() const { return navigationDelegate_.lock(); }
  void setUIDelegate(std::weak_ptr<UIDelegate> delegate) { uiDelegate_ = std::move(delegate); }
  std::shared_ptr<UIDelegate> uiDelegate() const { return uiDelegate_.lock(); }
  // Called, whatever the delegates are, whenever the page's document is gone: a new
  // document committed in the main frame (a load or reload), or the web content
  // process ended. Main thread; observers stay for the web view's life.
  void addPageEndObserver(std::function<void()> observer) { pageEndObservers_.push_back(std::move(observer)); }

  // Loading. A file URL is loaded as by loadFileURL with read access to its folder.
  void loadRequest(const URLRequest& request);
  // Without a base URL the page is about:blank and may load nothing relative.
  void loadHTMLString(const std::string& html, const std::optional<lumora::URL>& baseURL);
  // Loads a file URL; the page may then read files at or below `readAccessURL` (a
  // folder, or one file) and no others (a content filter, in place before the load
  // starts, so the load begins on a later turn of the main loop the first time).
  // WebKit's own rule for file pages stays too: no fetch or XMLHttpRequest of file URLs.
  void loadFileURL(const lumora::URL& fileURL, const lumora::URL& readAccessURL);
  const std::optional<lumora::URL>& readAccessURL() const { return readAccessURL_; }
  void reload();
  void stopLoading();
  void goBack();
  void goForward();
  bool canGoBack() const;
  bool canGoForward() const;
  bool isLoading() const;
  double estimatedProgress() const;

  // The current page's URL and title; absent before anything was loaded. A page
  // without a title of its own has an empty one.
  std::optional<lumora::URL> URL() const;
  std::optional<std::string> title() const;

  // Runs `script` in the page's main frame. The completion gets the result as a
  // dynamic value (see JSCValueConversion.h; undefined gives null) or, when the
  // script threw or could not run, null and an error whose description is the
  // exception's text.
  using EvaluationHandler = std::function<void(const Value& result, const std::optional<Error>& error)>;
  void evaluateJavaScript(const std::string& script, EvaluationHandler completionHandler = {});

  // Replaces the whole user agent; empty means the device's user agent (the
  // phone's, or WebKitGTK's own with Device::desktopWebView()) with the
  // configuration's application name appended.
  const std::string& customUserAgent() const { return customUserAgent_; }
  void setCustomUserAgent(const std::string& userAgent);
  // The user agent the page sees.
  std::string userAgent();

  // Developer tools for the page ("Inspect Element" in its context menu).
  bool isInspectable() const { return inspectable_; }
  void setInspectable(bool inspectable);
  // Developer tools for every web view made from now on, whatever each asks for
  // (`lumora run --inspect`).
  static void setAllInspectable(bool inspectable);
  static bool allInspectable();
  // Opens the web inspector for the page, attached to the window when WebKit can.
  // Turns the developer tools on first.
  void showInspector();
  // Whether the inspector has been attached or opened in its own window and not
  // closed since.
  bool inspectorShown() const { return inspectorShown_; }
  bool allowsBackForwardNavigationGestures() const { return backForwardGestures_; }
  void setAllowsBackForwardNavigationGestures(bool allow);
  // Kept only: WebKitGTK has no link previews.
  bool allowsLinkPreview() const { return allowsLinkPreview_; }
  void setAllowsLinkPreview(bool allow) { allowsLinkPreview_ = allow; }
  WebScrollView& scrollView() { return scrollView_; }
  // Makes the scroll view's `scrollEnabled` and `bounces` take effect on the page.
  void applyScrolling();

  // What this web view's pages see of the device: taken when the widget is made
  // (later system versions change web views made afterwards), the orientation and
  // the web view's safe-area insets kept up to date.
  const DeviceSurroundings& surroundings() const { return surroundings_; }

  // A size change: the safe-area insets are looked at again.
  void layoutSubviews() override;

  // Ends the page's web content process (the navigation delegate hears of it).
  void terminateWebContentProcess();

  // Internal: serves a request of a scheme registered on the process pool.
  static void dispatchSchemeRequest(WebKitURISchemeRequest* request);

 private:
  friend class URLSchemeTask;
  struct Signals;
  std::shared_ptr<WebView> strongSelf();
  void pageEnded() {
    for (const auto& observer : pageEndObservers_) observer();
  }
  bool ensureWidget();
  void applySettings();
  void applySurroundings();
  void orientationChanged();
  // Takes the web view's safe-area insets now; when they changed, documents loaded
  // from now on and the page shown get them.
  void refreshSafeArea();
  // refreshSafeArea on a later turn of the main loop (once for many frame changes).
  void refreshSafeAreaSoon();
  // Runs `start` once the widget has its size (at once when it has it), so that the
  // page's first script sees the web view's size; after a second without one it
  // runs anyway (a web view that is never shown).
  void whenSized(std::function<void()> start);
  bool sized() const;
  void taskEnded(URLSchemeTask* task);
  void useReadFilter(WebKitUserContentFilter* filter);
  void startSchemeTask(WebKitURISchemeRequest* request);

  std::shared_ptr<WebViewConfiguration> configuration_;
  std::weak_ptr<NavigationDelegate> navigationDelegate_;
  std::vector<std::function<void()>> pageEndObservers_;
  std::weak_ptr<UIDelegate> uiDelegate_;
  WebKitWebView* webView_ = nullptr;
  std::string customUserAgent_;
  bool inspectable_ = false;
  bool inspectorShown_ = false;
  bool inspectorWatched_ = false;
  bool backForwardGestures_ = false;
  bool allowsLinkPreview_ = true;
  WebScrollView scrollView_;
  WebKitUserStyleSheet* scrollingSheet_ = nullptr;  // what applyScrolling added, if anything
  DeviceSurroundings surroundings_ = DeviceSurroundings::current();
  std::optional<lumora::URL> readAccessURL_;
  WebKitUserContentFilter* readFilter_ = nullptr;  // the file read limit in place, if any
  std::uint64_t loadGeneration_ = 0;               // which load a filter, once compiled, may start
  bool loadFailed_ = false;
  bool safeAreaRefreshPending_ = false;
  // The web view whose page opened this one as a new window.
  std::weak_ptr<WebView> openedBy_;
  std::vector<std::shared_ptr<URLSchemeTask>> tasks_;
};

}  // namespace lumora::webkit
