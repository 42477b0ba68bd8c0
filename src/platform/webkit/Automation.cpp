#include "platform/webkit/Automation.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "platform/foundation/Log.h"

namespace lumora::webkit {
namespace {

struct State {
  bool started = false;
  Automation::BrowserInfo info;
  std::function<WebKitWebView*()> mainWebView;
  std::function<void()> sessionStarted;
  std::function<void()> end;
  WebKitWebContext* context = nullptr;      // referenced once chosen
  WebKitAutomationSession* session = nullptr;  // referenced while it runs
  WebKitWebView* handedOver = nullptr;      // the app's web view, once the session has it (weak)
  bool ended = false;
};

State& state() {
  static State* s = new State();  // lives to the end of the process, as WebKit's contexts do
  return *s;
}

void endOnce() {
  auto& s = state();
  if (s.ended) return;
  s.ended = true;
  if (s.end) s.end();
}

void mainWebViewClosed(WebKitWebView*, gpointer) { endOnce(); }

// A window of its own for a browsing context the client asks for beyond the app's
// web view: a plain browser window with the app window's size.
WebKitWebView* newWindow(WebKitWebContext* context, WebKitWebView* sizeFrom) {
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session",
      webkit_web_context_get_network_session_for_automation(context), "is-controlled-by-automation", TRUE,
      "automation-presentation-type", WEBKIT_AUTOMATION_BROWSING_CONTEXT_PRESENTATION_WINDOW, nullptr));
  GtkWidget* window = gtk_window_new();
  int width = 390, height = 844;
  if (sizeFrom) {
    if (GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(sizeFrom)); root && GTK_IS_WINDOW(root)) {
      int w = gtk_widget_get_width(GTK_WIDGET(root)), h = gtk_widget_get_height(GTK_WIDGET(root));
      if (w > 0 && h > 0) width = w, height = h;
    }
  }
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  // The page (window.close(), or the client closing the window) ends the window.
  g_signal_connect_object(view, "close", G_CALLBACK(+[](WebKitWebView*, GtkWindow* w) { gtk_window_destroy(w); }),
                          window, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(window));
  return view;
}

WebKitWebView* createWebView(WebKitAutomationSession*, gpointer) {
  auto& s = state();
  WebKitWebView* main = s.mainWebView ? s.mainWebView() : nullptr;
  if (main && !s.handedOver) {
    if (webkit_web_view_is_controlled_by_automation(main) && webkit_web_view_get_context(main) == s.context) {
      s.handedOver = main;
      g_object_add_weak_pointer(G_OBJECT(main), reinterpret_cast<gpointer*>(&s.handedOver));
      g_signal_connect(main, "close", G_CALLBACK(mainWebViewClosed), nullptr);
      if (s.sessionStarted) s.sessionStarted();
      return main;
    }
    logf("Automation: the app's web view is not controlled by automation; the session gets a window of its own");
  }
  return newWindow(s.context, main);
}

void automationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  auto& s = state();
  if (s.session) g_object_unref(s.session);
  s.session = WEBKIT_AUTOMATION_SESSION(g_object_ref(session));
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, s.info.name.c_str());
  webkit_application_info_set_version(info, s.info.major, s.info.minor, s.info.micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(createWebView), nullptr);
  g_signal_connect(session, "will-close", G_CALLBACK(+[](WebKitAutomationSession* closing, gpointer) {
                     auto& st = state();
                     if (st.session == closing) {
                       g_object_unref(st.session);
                       st.session = nullptr;
                     }
                     endOnce();
                   }),
                   nullptr);
}

}  // namespace

void Automation::start(BrowserInfo info, std::function<WebKitWebView*()> mainWebView) {
  auto& s = state();
  s.started = true;
  s.ended = false;
  s.info = std::move(info);
  s.mainWebView = std::move(mainWebView);
}

void Automation::stop() {
  auto& s = state();
  s.started = false;
  s.mainWebView = nullptr;
  s.sessionStarted = nullptr;
  s.end = nullptr;
}

bool Automation::started() { return state().started; }

void Automation::setSessionStartedHandler(std::function<void()> handler) { state().sessionStarted = std::move(handler); }

void Automation::setEndHandler(std::function<void()> handler) { state().end = std::move(handler); }

bool Automation::controls(WebKitWebContext* context) {
  auto& s = state();
  if (!s.started || !context) return false;
  if (!s.context) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    if (!webkit_web_context_is_automation_allowed(context)) {
      logf("Automation: WebKit does not allow automation in the app's web context");
      return false;
    }
    s.context = WEBKIT_WEB_CONTEXT(g_object_ref(context));
    g_signal_connect(context, "automation-started", G_CALLBACK(automationStarted), nullptr);
  }
  return context == s.context;
}

WebKitWebContext* Automation::context() { return state().context; }

bool Automation::sessionRunning() { return state().session != nullptr; }

}  // namespace lumora::webkit
