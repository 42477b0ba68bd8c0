// Automation: a WebDriver service (WebKitWebDriver) drives the app's web view.
//
// The service starts the program with WEBKIT_INSPECTOR_SERVER in its environment;
// WebKit listens there and asks the web context that allows automation for a
// session. Once automation is started here, the first web context a web view is
// made in (the app's own) allows it, and every web view made in that context is
// made controlled by automation, so the client reaches the app's web view and
// those that open beside it (the in-app browser's) as window handles. Web views
// in any other context stay out of the session: WebKit allows automation in one
// context only.
//
// When a session asks for its first browsing context, it gets the app's web view
// (from the provider), so the session starts on the app's start page with its
// plugins live. Further windows asked for are plain browser windows of their own.
// WebKit keeps the web storage of web views controlled by automation (cookies,
// local storage, IndexedDB) in a session of its own that is not written to disk.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace lumora::webkit {

class Automation {
 public:
  // What the session tells the service about the browser; a client may ask for
  // this name and version in its capabilities.
  struct BrowserInfo {
    std::string name;
    unsigned major = 0;
    unsigned minor = 0;
    unsigned micro = 0;
  };

  // Turns automation on for the web views made from now on; `mainWebView`
  // answers the app's web view (or null when it has none yet). Call before the
  // app makes its web view.
  static void start(BrowserInfo info, std::function<WebKitWebView*()> mainWebView);
  // Turns it off again for web views made later (a session already running goes on).
  static void stop();
  static bool started();

  // Called once a session has begun (after the service has its first window).
  static void setSessionStartedHandler(std::function<void()> handler);
  // Called when the session's client closes the app's web view, or the session
  // ends: the app should then quit. Called at once, inside WebKit's handling of
  // the close, so that what the app does on quitting is done before WebKit answers
  // the client.
  static void setEndHandler(std::function<void()> handler);

  // Whether web views made in `context` must be controlled by automation. The
  // first context asked while automation is started becomes the automation
  // context (automation is allowed on it). Used by WebView when it makes its widget.
  static bool controls(WebKitWebContext* context);
  // The context automation runs in, or null.
  static WebKitWebContext* context();
  // Whether a session is running.
  static bool sessionRunning();
};

}  // namespace lumora::webkit
