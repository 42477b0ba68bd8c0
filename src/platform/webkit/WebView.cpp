/*
 * Wraps a WebKitGTK web view as a ui::View and turns its signals into delegate calls.
 * ensureWidget() makes the native widget on first need, connects the handlers in Signals and
 * applies settings, scrolling and device surroundings; setters called earlier only store values. A
 * load takes a number from loadGeneration_, waits for the widget's size and, for files, for a read
 * filter, and goes ahead only if its number is still the latest. Policy and dialog answers go
 * through reply objects that answer once, even when the delegate drops them.
 */
#include "platform/webkit/WebView.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileData.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MimeTypes.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/ScrollView.h"
#include "platform/webkit/Automation.h"
#include "platform/webkit/FileReadFilter.h"
#include "platform/webkit/JSCValueConversion.h"
#include "platform/webkit/URLSchemeHandler.h"

namespace lumora::webkit {
namespace {

// The key under which the widget carries a plain pointer to its WebView. The destructor clears it,
// so dispatchSchemeRequest finds null on a widget that outlived its web view.
GQuark webViewQuark() {
  static const GQuark quark = g_quark_from_static_string("lumora-web-view");
  return quark;
}

// Null text and text that does not parse both give an empty URL; callers are not told which it
// was.
lumora::URL parseURL(const char* text) {
  if (!text) return {};
  return lumora::URL::parse(text).value_or(lumora::URL{});
}

// A request from the parts WebKit gives (any of them may be missing).
URLRequest requestOf(const char* uri, const char* method, SoupMessageHeaders* headers) {
  URLRequest request;
  request.url = parseURL(uri);
  if (method) request.httpMethod = method;
  if (headers) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) request.headers[name] = value;
  }
  return request;
}

URLRequest requestFrom(WebKitURIRequest* native) {
  return requestOf(webkit_uri_request_get_uri(native), webkit_uri_request_get_http_method(native),
                   webkit_uri_request_get_http_headers(native));
}

NavigationType navigationTypeFrom(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationType::LinkActivated;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationType::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationType::FormResubmitted;
    default: return NavigationType::Other;
  }
}

// `current` is the page shown when the action arises and becomes the source frame's request. For a
// new window targetFrame stays unset, which is how a delegate can tell that no existing frame is
// the target.
NavigationAction actionFrom(WebKitNavigationAction* native, bool newWindow, const std::optional<lumora::URL>& current) {
  NavigationAction action;
  action.request = requestFrom(webkit_navigation_action_get_request(native));
  // Taken as a top-level navigation, whose main document is the request itself,
  // until the frame is known (see markAsFrameNavigation).
  action.request.mainDocumentURL = action.request.url;
  action.navigationType = navigationTypeFrom(webkit_navigation_action_get_navigation_type(native));
  if (!newWindow) action.targetFrame = FrameInfo{true, action.request};
  if (current) action.sourceFrame.request = URLRequest::withURL(*current);
  if (const char* name = webkit_navigation_action_get_frame_name(native)) action.targetFrameName = name;
  action.userGesture = webkit_navigation_action_is_user_gesture(native);
  action.buttonNumber = webkit_navigation_action_get_mouse_button(native);
  action.modifierFlags = webkit_navigation_action_get_modifiers(native);
  return action;
}

// Marks `action` as one of a frame inside the page whose main document is `mainDocument`.
void markAsFrameNavigation(NavigationAction& action, const std::optional<lumora::URL>& mainDocument) {
  // Has to come first, since targetFrame takes a copy of the request. When page A holds a frame
  // going to B, the request keeps B as its URL and gets A as its main document.
  action.request.mainDocumentURL = mainDocument;
  action.targetFrame = FrameInfo{false, action.request};
}

// The isolated script world in which the web view asks its page about frames; the
// page's own script cannot change what the question sees there.
constexpr const char* kFramesWorld = "lumora-frames";

// Whether a frame element of the page (also inside frames of the same origin) is
// being navigated to the URL: its src names it, or it is an empty or srcdoc frame
// and the URL is the blank or srcdoc document.
constexpr const char* kFrameQuery = R"((function (url) {
  function names(frame) {
    if (frame.src === url) return true;
    if (url === 'about:srcdoc') return frame.hasAttribute('srcdoc');
    if (url === 'about:blank') return !frame.getAttribute('src');
    return false;
  }
  function framed(doc) {
    var frames = doc.querySelectorAll('iframe, frame');
    for (var i = 0; i < frames.length; i++) {
      if (names(frames[i])) return true;
      try { if (frames[i].contentDocument && framed(frames[i].contentDocument)) return true; } catch (e) {}
    }
    return false;
  }
  return framed(document);
}))";

// A cancelled load is given the URL loading domain and code, so that delegates can recognise it.
// Other errors keep their GLib domain name and code.
Error errorFrom(const GError* error) {
  if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) {
    return Error{kURLErrorDomain, kURLErrorCancelled, error->message ? error->message : "cancelled"};
  }
  return Error{g_quark_to_string(error->domain), error->code, error->message ? error->message : ""};
}

// Answers a policy decision once; a reply dropped unanswered cancels the navigation.
class PolicyReply {
 public:
  // The delegate may answer long after the signal handler has returned, so the decision is kept by
  // a reference of its own.
  explicit PolicyReply(WebKitPolicyDecision* decision)
      : decision_(WEBKIT_POLICY_DECISION(g_object_ref(decision))) {}
  ~PolicyReply() {
    if (!done_) webkit_policy_decision_ignore(decision_);
    g_object_unref(decision_);
  }
  PolicyReply(const PolicyReply&) = delete;
  PolicyReply& operator=(const PolicyReply&) = delete;
  void decide(NavigationActionPolicy policy) {
    // The first answer counts. A completion called twice does nothing the second time, because the
    // decision has already been given to WebKit.
    if (done_) return;
    done_ = true;
    if (policy == NavigationActionPolicy::Allow) {
      webkit_policy_decision_use(decision_);
    } else {
      webkit_policy_decision_ignore(decision_);
    }
  }

 private:
  WebKitPolicyDecision* decision_;
  bool done_ = false;
};

// Answers a script dialog once; a reply dropped unanswered gives the page the
// answer of no dialog (confirm false, prompt null). WebKitGTK must not see the
// dialog closed while it is still emitting "script-dialog": an answer given then
// is kept and the dialog closes once the emission is over.
class DialogReply {
 public:
  // The reference keeps the dialog usable after the signal handler returns. The page's script
  // stays blocked until webkit_script_dialog_close is called, so each path through this class has
  // to end there.
  explicit DialogReply(WebKitScriptDialog* dialog) : dialog_(webkit_script_dialog_ref(dialog)) {}
  ~DialogReply() {
    if (!done_) {
      if (webkit_script_dialog_get_dialog_type(dialog_) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
        webkit_script_dialog_confirm_set_confirmed(dialog_, FALSE);
      }
      // With emitting_ still true, close() would only note the dialog as pending, and nobody would
      // be left to close it afterwards.
      emitting_ = false;
      close();
    }
    webkit_script_dialog_unref(dialog_);
  }
  DialogReply(const DialogReply&) = delete;
  DialogReply& operator=(const DialogReply&) = delete;
  void confirm(bool confirmed) {
    if (done_) return;
    webkit_script_dialog_confirm_set_confirmed(dialog_, confirmed);
    close();
  }
  // No text leaves the dialog's answer unset, which the page sees as null. An empty string is an
  // answer and reaches the page as one.
  void prompt(const std::optional<std::string>& text) {
    if (done_) return;
    if (text) webkit_script_dialog_prompt_set_text(dialog_, text->c_str());
    close();
  }
  // Example: confirm(true) called from inside the delegate method stores the answer, sets done_
  // and, as emitting_ is true, only sets closePending_; emissionEnded() then closes the dialog.
  // The same call made a second later finds emitting_ false and closes at once.
  void close() {
    if (done_) return;
    done_ = true;
    if (emitting_) {
      closePending_ = true;
    } else {
      webkit_script_dialog_close(dialog_);
    }
  }
  // Runs from the main queue after the "script-dialog" handler has returned. If no answer has come
  // yet it only clears emitting_, and the later answer closes the dialog directly.
  void emissionEnded() {
    emitting_ = false;
    if (closePending_) {
      closePending_ = false;
      webkit_script_dialog_close(dialog_);
    }
  }

 private:
  WebKitScriptDialog* dialog_;
  bool done_ = false;
  bool emitting_ = true;
  bool closePending_ = false;
};

// After the web view went away its widget may live on a little (a container holds
// it): its page then gets the answers of no dialog instead of GTK's own dialogs.
gboolean answerDialogAlone(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  // TRUE lets the page be left: with nobody to ask, a FALSE here would hold back the navigation.
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  // TRUE tells WebKitGTK that the dialog was handled, so its own does not appear. Alerts need no
  // value, and a prompt without a text gives the page null.
  return TRUE;
}

// The device script of a user content manager (shared by the web views made from
// one configuration): one script, one token, replaced when the surroundings change;
// and the folders its web views' file pages may read, whose style sheets the script
// may ask for as text ("lumoraSheetText").
struct ManagerSurroundings {
  WebKitUserContentManager* manager = nullptr;  // not owned: this lives in its data
  // A reference of its own, kept so that applySurroundings can later remove exactly this script
  // from the manager and leave the others in place.
  WebKitUserScript* script = nullptr;
  std::string token;
  std::set<std::string> readFolders;  // canonical paths
  ~ManagerSurroundings() {
    if (script) webkit_user_script_unref(script);
  }
};

constexpr const char* kSheetTextHandler = "lumoraSheetText";
// Larger sheets stay as they are.
constexpr std::uintmax_t kMaxSheetText = 8u << 20;

// The text of the style sheet at `url` when it is a CSS file inside one of `folders`
// (symbolic links followed); nothing otherwise.
std::optional<std::string> sheetText(const std::string& url, const std::set<std::string>& folders) {
  auto parsed = lumora::URL::parse(url);
  if (!parsed || !parsed->isFileURL()) return std::nullopt;
  std::error_code ec;
  // Resolves links and ".." first, so that the folder test below compares real paths. A file that
  // does not exist sets `ec` and ends in no answer.
  const std::string path = std::filesystem::canonical(parsed->filePath(), ec).string();
  if (ec || lumora::mimeTypeForPath(path) != "text/css") return std::nullopt;
  // The prefix alone is not enough. With the folder /a/b, the path /a/b/x.css has a slash after
  // the prefix and passes, while /a/bc/x.css has a "c" there and is refused. A folder that ends in
  // a slash, such as the root, needs no further one.
  bool inside = std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (folder.back() == '/' || path[folder.size()] == '/');
  });
  // The limit is 8 << 20 = 8388608 bytes, and a file of exactly that size still passes. A failing
  // file_size returns the largest possible value and sets `ec`, so it is refused too.
  if (!inside || std::filesystem::file_size(path, ec) > kMaxSheetText || ec) return std::nullopt;
  auto file = lumora::FileData::read(path);  // refuses anything but a regular file
  if (!file) return std::nullopt;
  return std::string(file->bytes());
}

// Replies to a page script that posted the URL of a style sheet. Anything but a string, and any
// URL that sheetText refuses, gets null, so the script is not left waiting for an answer.
gboolean answerSheetText(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* entry = static_cast<const ManagerSurroundings*>(data);
  std::optional<std::string> text;
  if (jsc_value_is_string(value)) {
    char* url = jsc_value_to_string(value);
    text = sheetText(url, entry->readFolders);
    g_free(url);
  }
  JSCContext* context = jsc_value_get_context(value);
  JSCValue* answer = nullptr;
  if (text) {
    // Passed with its length, so a zero byte inside the sheet does not cut the text short.
    GBytes* bytes = g_bytes_new(text->data(), text->size());
    answer = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
  } else {
    answer = jsc_value_new_null(context);
  }
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

GQuark surroundingsQuark() {
  static const GQuark quark = g_quark_from_static_string("lumora-device-surroundings");
  return quark;
}

// The first call for a manager makes its entry, registers the style sheet handler and draws a
// random token. Later calls return the same entry, so web views that share a manager share the
// script, the token and the readable folders. The reference is valid as long as the manager lives.
ManagerSurroundings& surroundingsOf(WebKitUserContentManager* manager) {
  auto* entry = static_cast<ManagerSurroundings*>(g_object_get_qdata(G_OBJECT(manager), surroundingsQuark()));
  if (!entry) {
    entry = new ManagerSurroundings{manager, nullptr, {}, {}};
    // The null world is the page's own, which is also where applySurroundings puts the device
    // script.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kSheetTextHandler, nullptr);
    g_signal_connect(manager, (std::string("script-message-with-reply-received::") + kSheetTextHandler).c_str(),
                     G_CALLBACK(answerSheetText), entry);
    char* token = g_uuid_string_random();
    entry->token = token;
    g_free(token);
    // From here the manager owns the entry and deletes it at its own end. That is why the plain
    // `entry` pointer can serve as the signal's data above.
    g_object_set_qdata_full(G_OBJECT(manager), surroundingsQuark(), entry,
                            [](gpointer data) { delete static_cast<ManagerSurroundings*>(data); });
  }
  return *entry;
}

// How long a load waits for the widget's size: 100 tries, 10 ms apart.
constexpr int kSizeWaitTries = 100;

}  // namespace

// Callbacks connected with the plain WebView pointer as their data; the destructor disconnects
// them by that pointer. A delegate may let go of the last outside reference to the web view during
// a call, so the callbacks hold `strong` across it. When `strong` is null the web view is already
// being destroyed and the delegate is left out.
struct WebView::Signals {
  static gboolean decidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               WebView* self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;  // responses: WebKit's own rules
    }
    auto strong = self->strongSelf();
    if (!strong || !self->navigationDelegate()) return FALSE;  // WebKit allows
    WebKitNavigationAction* native =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    NavigationAction action = actionFrom(native, newWindow, self->URL());
    // Made before the frame is known, so that each way out from here on has an answer: if the
    // reply is lost on any path, its destructor cancels the navigation.
    auto reply = std::make_shared<PolicyReply>(decision);
    // WebKitGTK does not tell which frame a navigation is for. A new window has
    // none; loads the web view was asked for (WebKitGTK shows their URL at once),
    // reloads and history moves are top-level; for anything else the page is asked
    // whether one of its frames is being sent to the URL.
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(native));
    const char* current = webkit_web_view_get_uri(view);
    // Example: page A is shown and an iframe in it goes to B. The URI is B, the current one is
    // still A and the type is neither reload nor history, so the page is asked. A load of B
    // started by the application already shows B as the current URI and counts as top-level.
    bool topLevel = newWindow || !uri || !current || !*current || std::string_view(uri) == current ||
                    action.navigationType == NavigationType::Reload ||
                    action.navigationType == NavigationType::BackForward;
    if (topLevel) {
      decide(*self, action, reply);
      return TRUE;
    }
    // The URL goes in as a JSON string, which is also a JavaScript literal: quotes and backslashes
    // in it are escaped and cannot end the string early. Bytes that are not valid UTF-8 are
    // replaced, where the strict mode would throw.
    std::string script = std::string(kFrameQuery) + "(" +
                         Value(std::string(uri)).dump(-1, ' ', false, Value::error_handler_t::replace) + ")";
    auto pending = new PendingDecision{strong, std::move(action), std::move(reply)};
    // `pending` now belongs to frameQueryAnswered, which frees it. It is allocated on the heap
    // because the answer comes after this function has returned.
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), kFramesWorld,
                                        nullptr, nullptr, frameQueryAnswered, pending);
    // TRUE means that the decision will be answered here, perhaps later; WebKit holds the
    // navigation until then.
    return TRUE;
  }

  struct PendingDecision {
    // Weak, so that a page slow to answer does not keep its web view alive.
    std::weak_ptr<WebView> webView;
    NavigationAction action;
    std::shared_ptr<PolicyReply> reply;
  };

  static void frameQueryAnswered(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes ownership at the top, so each return frees the record and with it this reference to
    // the reply.
    std::unique_ptr<PendingDecision> pending(static_cast<PendingDecision*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // A page that cannot answer (it went away meanwhile) leaves the navigation top-level.
    bool inFrame = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    auto self = pending->webView.lock();
    if (!self) return;  // the reply, dropped, cancels
    if (inFrame) markAsFrameNavigation(pending->action, self->URL());
    decide(*self, pending->action, pending->reply);
  }

  // Puts the navigation to the delegate; without one it proceeds.
  static void decide(WebView& self, const NavigationAction& action, const std::shared_ptr<PolicyReply>& reply) {
    // Looked up again, since the delegate may have been changed or released while the page was
    // being asked.
    auto delegate = self.navigationDelegate();
    if (!delegate) {
      reply->decide(NavigationActionPolicy::Allow);
      return;
    }
    // The completion shares the reply. A delegate that keeps it can answer later; one that
    // destroys it unused causes a cancel.
    delegate->decidePolicyForNavigationAction(self, action,
                                              [reply](NavigationActionPolicy policy) { reply->decide(policy); });
  }

  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, WebView* self) {
    auto strong = self->strongSelf();
    // Cleared for each new load, so that the failure of an earlier one does not hide this one's
    // finish.
    if (event == WEBKIT_LOAD_STARTED) self->loadFailed_ = false;
    // Comes before the delegate check because it has to happen even when nobody is listening.
    if (event == WEBKIT_LOAD_COMMITTED) self->pageEnded();
    auto delegate = self->navigationDelegate();
    if (!strong || !delegate) return;
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        delegate->didStartProvisionalNavigation(*self);
        break;
      case WEBKIT_LOAD_COMMITTED:
        delegate->didCommitNavigation(*self);
        break;
      case WEBKIT_LOAD_FINISHED:
        // WebKitGTK ends a failed load with "finished" too; only the failure counts.
        if (!self->loadFailed_) delegate->didFinishNavigation(*self);
        break;
      default:
        break;
    }
  }

  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent event, const char*, GError* error, WebView* self) {
    // Set whether or not there is a delegate: the "finished" event that follows the failure reads
    // it in loadChanged.
    self->loadFailed_ = true;
    auto strong = self->strongSelf();
    auto delegate = self->navigationDelegate();
    if (strong && delegate) {
      // The event tells how far the load had come. A failure after the commit hits a page already
      // shown; one before it, such as a host that cannot be found, leaves the former page in place
      // and is reported as provisional.
      if (event == WEBKIT_LOAD_COMMITTED) {
        delegate->didFailNavigation(*self, errorFrom(error));
      } else {
        delegate->didFailProvisionalNavigation(*self, errorFrom(error));
      }
    }
    return TRUE;  // no WebKitGTK error page: the delegate decides what to show
  }

  // Answers a page's wish for a new window, for example through window.open. Null means that no
  // window opens, which is also the answer when there is no UI delegate.
  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction* native, WebView* self) {
    auto strong = self->strongSelf();
    auto delegate = self->uiDelegate();
    if (!strong || !delegate) return nullptr;
    auto configuration = self->configuration_->copy();
    // Read once by the new web view's ensureWidget(), which then makes its widget related to this
    // one. It is set on a copy, so this web view's own configuration stays without a related view.
    configuration->relatedWebView_ = strong;
    NavigationAction action = actionFrom(native, true, self->URL());
    std::shared_ptr<WebView> created = delegate->createWebView(*self, configuration, action);
    if (!created) return nullptr;
    // The new widget must be related to this one: made from the given configuration.
    GtkWidget* widget = created->widget();
    // widget() has made the native view by now, and that is where openedBy_ is set. A web view
    // made from another configuration, or one whose widget existed before, does not point back
    // here and is refused.
    if (!widget || created->openedBy_.lock() != strong) {
      logf("The web view for a new window must be created with the configuration given for it");
      return nullptr;
    }
    // `created` is let go on return, so the delegate has to keep the new web view itself.
    return widget;
  }

  static void close(WebKitWebView*, WebView* self) {
    auto strong = self->strongSelf();
    if (auto delegate = self->uiDelegate(); strong && delegate) delegate->webViewDidClose(*self);
  }

  static gboolean scriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, WebView* self) {
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    auto strong = self->strongSelf();
    auto delegate = self->uiDelegate();
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM || !strong || !delegate) {
      return answerDialogAlone(view, dialog, nullptr);
    }
    // The frame passed on carries the URL of the page as a whole, whichever of its frames opened
    // the dialog.
    FrameInfo frame;
    if (auto url = self->URL()) frame.request = URLRequest::withURL(*url);
    std::string message = webkit_script_dialog_get_message(dialog) ? webkit_script_dialog_get_message(dialog) : "";
    // Shared by the delegate's completion and the queued emissionEnded() call, so the destructor's
    // fallback answer comes only after both have let go.
    auto reply = std::make_shared<DialogReply>(dialog);
    switch (type) {
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        delegate->runJavaScriptAlertPanel(*self, message, frame, [reply] { reply->close(); });
        break;
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        delegate->runJavaScriptConfirmPanel(*self, message, frame, [reply](bool ok) { reply->confirm(ok); });
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT: {
        const char* defaultText = webkit_script_dialog_prompt_get_default_text(dialog);
        delegate->runJavaScriptTextInputPanel(*self, message, defaultText ? defaultText : "", frame,
                                              [reply](std::optional<std::string> text) { reply->prompt(text); });
        break;
      }
      default:
        break;
    }
    // Holds the reply past the emission, so that a dropped completion answers then.
    dispatch::mainAsync([reply] { reply->emissionEnded(); });
    return TRUE;
  }

  static void processTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, WebView* self) {
    auto strong = self->strongSelf();
    // Done before the delegate hears of it, since the delegate may start a new load from inside
    // its callback.
    self->pageEnded();
    if (auto delegate = self->navigationDelegate(); strong && delegate) delegate->webContentProcessDidTerminate(*self);
  }
};

// Steps that need a weak reference to the web view are done here and not in the constructor,
// because such a reference exists only once make_shared has finished.
std::shared_ptr<WebView> WebView::create(const ui::Rect& frame,
                                         const std::shared_ptr<WebViewConfiguration>& configuration) {
  auto copy = configuration ? configuration->copy() : std::make_shared<WebViewConfiguration>();
  auto webView = std::make_shared<WebView>(Passkey{}, frame, std::move(copy));
  std::weak_ptr<WebView> weak = webView;
  // The web view owns the configuration and through it the preferences. A strong reference in the
  // listener would close that circle, and the web view would never be destroyed.
  webView->configuration_->preferences().setChangeListener([weak] {
    if (auto self = weak.lock()) self->applySettings();
  });
  // The page's scroll view and, inside it, the content, as the window model sees the
  // web view. WebKit draws and scrolls both itself; gesture recognisers put on them
  // act on the web view's widget.
  auto scroller = std::make_shared<ui::ScrollView>(webView->bounds());
  auto content = std::make_shared<ui::View>(webView->bounds());
  for (const auto& part : {std::static_pointer_cast<ui::View>(scroller), content}) {
    part->setDrawnBySuperview(true);
    part->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
  }
  webView->addSubview(scroller);
  scroller->addSubview(content);
  return webView;
}

WebView::WebView(Passkey, const ui::Rect& frame, std::shared_ptr<WebViewConfiguration> configuration)
    : ui::View(frame), configuration_(std::move(configuration)) {}

// Stops what could still call back, takes this web view's filter and style sheet out of the
// content manager, then cuts the widget's ties to this object before releasing it.
WebView::~WebView() {
  configuration_->preferences().setChangeListener({});
  // Moved out first: a handler that ends its task while being stopped reaches taskEnded(), which
  // would otherwise change the list this loop walks through.
  auto tasks = std::move(tasks_);
  for (auto& task : tasks) {
    // Comes before the handler is told, so a handler that answers from inside stopURLSchemeTask
    // already meets a stopped task.
    task->markStopped();
    if (task->handler_) task->handler_->stopURLSchemeTask(*this, task);
  }
  // The content manager can outlive this web view and serve others made from the same
  // configuration, so a filter or style sheet left in it would go on applying to them.
  if (readFilter_) {
    if (webView_) useReadFilter(nullptr);
    else webkit_user_content_filter_unref(readFilter_);
  }
  if (scrollingSheet_) {
    if (webView_) {
      webkit_user_content_manager_remove_style_sheet(webkit_web_view_get_user_content_manager(webView_),
                                                     scrollingSheet_);
    }
    webkit_user_style_sheet_unref(scrollingSheet_);
  }
  // The observers added in ensureWidget() capture a plain `this` and must not outlive it.
  if (webView_) NotificationCenter::defaultCenter().removeObserver(this);
  if (webView_) {
    g_object_set_qdata(G_OBJECT(webView_), webViewQuark(), nullptr);
    // Must precede the connection two steps below. From there on the widget holds no pointer to
    // this object, and answerDialogAlone, which needs none, deals with its dialogs.
    g_signal_handlers_disconnect_by_data(webView_, this);
    if (inspectorWatched_) g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(webView_), this);
    g_signal_connect(webView_, "script-dialog", G_CALLBACK(answerDialogAlone), nullptr);
    webkit_web_view_stop_loading(webView_);
    g_object_unref(webView_);
  }
}

// Tells which schemes WebKit serves by itself. The comparison ignores case, so "HTTPS" is found as
// "https".
bool WebView::handlesURLScheme(const std::string& scheme) {
  static const std::set<std::string> schemes = {"about", "blob", "data",     "file", "ftp", "http",
                                                "https", "javascript", "resource", "ws",   "wss"};
  std::string lower = scheme;
  // The unsigned char matters: tolower is undefined for the negative values that a plain char can
  // have.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return schemes.count(lower) != 0;
}

// Null once destruction has begun, or if the object is not owned by a shared_ptr. Callers use the
// result both to keep the web view alive and to detect these cases.
std::shared_ptr<WebView> WebView::strongSelf() {
  return std::static_pointer_cast<WebView>(weak_from_this().lock());
}

GtkWidget* WebView::widget() { return ensureWidget() ? GTK_WIDGET(webView_) : nullptr; }

WebKitWebView* WebView::webKitWebView() { return ensureWidget() ? webView_ : nullptr; }

// Makes the widget on the first call and does nothing on later ones. A failure leaves webView_
// null, so callers must check the result; the next call tries again.
bool WebView::ensureWidget() {
  if (webView_) return true;
  // GTK counts as initialised after a failed attempt too: ask for the display.
  if ((!gtk_is_initialized() && !gtk_init_check()) || !gdk_display_get_default()) {
    logf("Cannot create the web view: GTK could not be initialised (no display)");
    return false;
  }
  WebViewConfiguration& config = *configuration_;
  for (const auto& [scheme, handler] : config.urlSchemeHandlers()) config.processPool()->registerURLScheme(scheme);
  WebKitSettings* settings = webkit_settings_new();
  WebKitUserContentManager* contentManager = config.userContentController()->manager();
  GObject* object = nullptr;
  auto related = config.relatedWebView_.lock();
  // A related view shares the web process of the one that opened it, so its context and network
  // session are not set here. Without a living opener the view is set up from the configuration
  // alone.
  if (related && related->webView_) {
    openedBy_ = related;
    object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related->webView_, "settings", settings,
                                   "user-content-manager", contentManager, nullptr));
  } else {
    WebKitWebContext* context = config.processPool()->context();
    // Under automation, WebKit gives the view its automation session's own network session.
    gboolean automated = Automation::controls(context) ? TRUE : FALSE;
    object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session",
                                   config.websiteDataStore()->session(), "settings", settings, "user-content-manager",
                                   contentManager, "is-controlled-by-automation", automated, nullptr));
  }
  // The link serves one creation only, whether it was used or not.
  config.relatedWebView_.reset();
  g_object_unref(settings);
  // A new widget starts with a floating reference. Sinking it makes this object an owner, so the
  // web view can exist before any container holds it and after one lets it go.
  webView_ = WEBKIT_WEB_VIEW(g_object_ref_sink(object));
  g_object_set_qdata(G_OBJECT(webView_), webViewQuark(), this);
  g_signal_connect(webView_, "decide-policy", G_CALLBACK(Signals::decidePolicy), this);
  g_signal_connect(webView_, "load-changed", G_CALLBACK(Signals::loadChanged), this);
  g_signal_connect(webView_, "load-failed", G_CALLBACK(Signals::loadFailed), this);
  g_signal_connect(webView_, "create", G_CALLBACK(Signals::create), this);
  g_signal_connect(webView_, "close", G_CALLBACK(Signals::close), this);
  g_signal_connect(webView_, "script-dialog", G_CALLBACK(Signals::scriptDialog), this);
  g_signal_connect(webView_, "web-process-terminated", G_CALLBACK(Signals::processTerminated), this);
  // Must come before the three calls below: applySettings chooses the user agent by it, and
  // applySurroundings does nothing unless it says phone.
  surroundings_ = DeviceSurroundings::current();
  applySettings();
  applyScrolling();
  applySurroundings();
  if (surroundings_.phone) {
    NotificationCenter::defaultCenter().addObserver(this, ui::kApplicationDidChangeStatusBarOrientationNotification,
                                                    nullptr, [this](const Notification&) { orientationChanged(); });
    // Showing or hiding the status bar changes the window's top inset.
    NotificationCenter::defaultCenter().addObserver(this, ui::kApplicationDidChangeStatusBarFrameNotification, nullptr,
                                                    [this](const Notification&) { refreshSafeAreaSoon(); });
  }
  return true;
}

void WebView::applySurroundings() {
  if (!webView_ || !surroundings_.phone) return;
  ManagerSurroundings& entry = surroundingsOf(webkit_web_view_get_user_content_manager(webView_));
  // Filled in before the script is built, as surroundingsScript receives the whole of
  // surroundings_.
  surroundings_.token = entry.token;
  // The former script is removed first; otherwise new documents would run both, with the old
  // values and the new.
  if (entry.script) {
    webkit_user_content_manager_remove_script(entry.manager, entry.script);
    webkit_user_script_unref(entry.script);
  }
  // The entry keeps this reference next to the manager's own, so the script can be named again
  // when it has to be replaced.
  entry.script = webkit_user_script_new(surroundingsScript(surroundings_).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(entry.manager, entry.script);
}

void WebView::orientationChanged() {
  auto now = ui::Screen::mainScreen().orientation();
  // The notification can arrive without a real change; then neither the script nor the page is
  // touched.
  if (!webView_ || now == surroundings_.orientation) return;
  surroundings_.orientation = now;
  surroundings_.safeAreaInsets = safeAreaInsets();  // the windows have their new size
  applySurroundings();  // documents loaded from now on
  evaluateJavaScript(surroundingsUpdateScript(surroundings_));  // the page shown, and its frames
}

// Brings the stored insets up to date. Equal values end it early, so it can be called before each
// load and after each layout without running script in the page. New ones go into the script for
// coming documents first and then to the page shown.
void WebView::refreshSafeArea() {
  if (!webView_ || !surroundings_.phone) return;
  ui::EdgeInsets now = safeAreaInsets();
  if (now == surroundings_.safeAreaInsets) return;
  surroundings_.safeAreaInsets = now;
  applySurroundings();
  // A page is shown (not the empty document of a web view that loaded nothing yet).
  if (webkit_web_view_get_uri(webView_)) evaluateJavaScript(surroundingsUpdateScript(surroundings_));
}

// Joins several requests into one: three layouts in the same turn of the main loop queue a single
// refresh, because the flag turns away the second and third.
void WebView::refreshSafeAreaSoon() {
  if (!webView_ || !surroundings_.phone || safeAreaRefreshPending_) return;
  std::weak_ptr<WebView> weak = strongSelf();
  if (weak.expired()) return;
  safeAreaRefreshPending_ = true;
  dispatch::mainAsync([weak] {
    if (auto self = weak.lock()) {
      // Cleared before the refresh, so a layout that the refresh itself causes can queue another
      // one.
      self->safeAreaRefreshPending_ = false;
      self->refreshSafeArea();
    }
  });
}

void WebView::layoutSubviews() { refreshSafeAreaSoon(); }

bool WebView::sized() const {
  return webView_ && gtk_widget_get_width(GTK_WIDGET(webView_)) > 0 && gtk_widget_get_height(GTK_WIDGET(webView_)) > 0;
}

// Runs `start` at once when the widget has a size, otherwise after polling for about a second at
// most. It runs `start` no more than once, and the polling drops it if the web view is gone, which
// is why callers may capture `this`.
void WebView::whenSized(std::function<void()> start) {
  auto strong = strongSelf();
  if (sized() || !strong) {
    refreshSafeArea();  // the new document's script has the insets of where the view is now
    start();
    return;
  }
  struct Wait {
    std::weak_ptr<WebView> view;
    std::function<void()> start;
    int tries = 0;
  };
  g_timeout_add(10,
                [](gpointer data) -> gboolean {
                  auto* wait = static_cast<Wait*>(data);
                  auto self = wait->view.lock();
                  // The count is raised on each tick that finds no size. Ticks 1 to 99 go on
                  // waiting; tick 100 makes the count 100, which is no longer below
                  // kSizeWaitTries, and the load starts without a size. A web view that is never
                  // shown therefore still loads.
                  if (self && !self->sized() && ++wait->tries < kSizeWaitTries) return G_SOURCE_CONTINUE;
                  if (self) {
                    self->refreshSafeArea();
                    wait->start();
                  }
                  // Reached on the last tick in each case, also when the web view has died.
                  // G_SOURCE_REMOVE then ensures that the freed record is not used again.
                  delete wait;
                  return G_SOURCE_REMOVE;
                },
                new Wait{strong, std::move(start)});
}

void WebView::applyScrolling() {
  if (!webView_) return;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(webView_);
  // The old sheet goes first, as a sheet cannot be edited once made. Without this, turning
  // scrolling back on would leave the earlier rule in force.
  if (scrollingSheet_) {
    webkit_user_content_manager_remove_style_sheet(manager, scrollingSheet_);
    webkit_user_style_sheet_unref(scrollingSheet_);
    scrollingSheet_ = nullptr;
  }
  std::string css;
  // Scrolling by script stays possible, as with a scroll view that the person cannot scroll.
  if (!scrollView_.scrollEnabled) css += "html, body { overflow: hidden !important; }\n";
  if (!scrollView_.bounces) css += "html, body { overscroll-behavior: none !important; }\n";
  // With scrolling and bouncing both on, which is the default, no sheet is needed.
  if (css.empty()) return;
  scrollingSheet_ = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(manager, scrollingSheet_);
}

// Writes all settings from the stored values each time, so any setter or change of the preferences
// can simply call it. Without a widget it does nothing; ensureWidget() calls it once there is one.
void WebView::applySettings() {
  if (!webView_) return;
  const WebViewConfiguration& config = *configuration_;
  WebKitSettings* settings = webkit_web_view_get_settings(webView_);
  webkit_settings_set_javascript_can_open_windows_automatically(
      settings, config.preferences().javaScriptCanOpenWindowsAutomatically());
  // Rounded to whole pixels and held between 0 and 1000 before the cast to an unsigned number:
  // 11.6 becomes 12, -3 becomes 0 and 2500 becomes 1000.
  double fontSize = std::max(0.0, std::round(config.preferences().minimumFontSize()));
  webkit_settings_set_minimum_font_size(settings, static_cast<guint32>(std::min(fontSize, 1000.0)));
  webkit_settings_set_media_playback_allows_inline(settings, config.allowsInlineMediaPlayback);
  webkit_settings_set_media_playback_requires_user_gesture(
      settings, config.mediaTypesRequiringUserActionForPlayback != AudiovisualMediaTypeNone);
  webkit_settings_set_enable_developer_extras(settings, inspectable_ || allInspectable());
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, backForwardGestures_);
  // A custom user agent is used exactly as given; the application name is added only to the
  // built-in ones.
  if (!customUserAgent_.empty()) {
    webkit_settings_set_user_agent(settings, customUserAgent_.c_str());
  } else {
    std::string agent;
    if (surroundings_.phone) {
      agent = phoneUserAgent(surroundings_.systemVersion);
    } else {
      // Null brings back WebKit's own string before it is read. Otherwise each call would add the
      // application name to the result of the last one, giving "X App App" on the second.
      webkit_settings_set_user_agent(settings, nullptr);
      agent = webkit_settings_get_user_agent(settings);
    }
    if (!config.applicationNameForUserAgent.empty()) agent += " " + config.applicationNameForUserAgent;
    webkit_settings_set_user_agent(settings, agent.c_str());
  }
}

void WebView::setCustomUserAgent(const std::string& userAgent) {
  customUserAgent_ = userAgent;
  applySettings();
}

// Follows the same choices as applySettings, so the answer before the widget exists matches the
// one after, as long as surroundings and configuration stay the same.
std::string WebView::userAgent() {
  if (!customUserAgent_.empty()) return customUserAgent_;
  if (webView_) return webkit_settings_get_user_agent(webkit_web_view_get_settings(webView_));
  // Before the widget is made: what it will be made with.
  DeviceSurroundings now = DeviceSurroundings::current();
  std::string agent;
  if (now.phone) {
    agent = phoneUserAgent(now.systemVersion);
  } else {
    // A throwaway settings object, made only to read WebKit's default string without a web view.
    WebKitSettings* settings = webkit_settings_new();
    agent = webkit_settings_get_user_agent(settings);
    g_object_unref(settings);
  }
  if (!configuration_->applicationNameForUserAgent.empty()) agent += " " + configuration_->applicationNameForUserAgent;
  return agent;
}

void WebView::setInspectable(bool inspectable) {
  inspectable_ = inspectable;
  applySettings();
}

namespace {
// Atomic, so it can be set and read from different threads. Setting it touches no web view: each
// one reads it the next time its settings are applied.
std::atomic<bool> everyWebViewInspectable{false};
}  // namespace

void WebView::setAllInspectable(bool inspectable) { everyWebViewInspectable = inspectable; }
bool WebView::allInspectable() { return everyWebViewInspectable; }

void WebView::showInspector() {
  if (!ensureWidget()) return;
  // The inspector needs the developer extras setting, so showing it turns inspection on for this
  // web view and leaves it on.
  if (!inspectable_ && !allInspectable()) setInspectable(true);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(webView_);
  // Connected on the first call only; connecting again would run each handler several times. The
  // flag also tells the destructor to disconnect them.
  if (!inspectorWatched_) {
    inspectorWatched_ = true;
    // Handlers answer FALSE: WebKit still attaches or opens the window itself.
    auto shown = +[](WebKitWebInspector*, WebView* self) -> gboolean {
      self->inspectorShown_ = true;
      return FALSE;
    };
    g_signal_connect(inspector, "attach", G_CALLBACK(shown), this);
    g_signal_connect(inspector, "open-window", G_CALLBACK(shown), this);
    g_signal_connect(inspector, "closed", G_CALLBACK(+[](WebKitWebInspector*, WebView* self) {
                       self->inspectorShown_ = false;
                     }),
                     this);
  }
  webkit_web_inspector_show(inspector);
}

void WebView::setAllowsBackForwardNavigationGestures(bool allow) {
  backForwardGestures_ = allow;
  applySettings();
}

void WebView::loadRequest(const URLRequest& request) {
  if (!ensureWidget()) return;
  // A file is read with access to its folder, as a load of the file URL would give.
  if (request.url.isFileURL()) {
    // For /a/b/page.html the folder is /a/b, so the page can read its neighbours. If no URL can be
    // made for the folder, the request goes on as an ordinary load.
    std::string folder = std::filesystem::path(request.url.filePath()).parent_path().string();
    if (auto folderURL = lumora::URL::fileURL(folder.empty() ? std::string("/") : folder)) {
      loadFileURL(request.url, *folderURL);
      return;
    }
  }
  // Makes this the latest load. One still waiting for its size or its filter sees another number
  // and gives up.
  std::uint64_t load = ++loadGeneration_;
  WebKitURIRequest* native = webkit_uri_request_new(request.url.absoluteString().c_str());
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(native)) {
    for (const auto& [name, value] : request.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
  }
  // std::function needs captures that can be copied, so the request is held by a shared_ptr. Its
  // deleter drops the GObject reference even when the load never starts.
  std::shared_ptr<WebKitURIRequest> held(native, [](WebKitURIRequest* r) { g_object_unref(r); });
  // whenSized runs this only while the web view lives.
  whenSized([this, load, held] {
    if (webView_ && loadGeneration_ == load) webkit_web_view_load_request(webView_, held.get());
  });
}

void WebView::loadHTMLString(const std::string& html, const std::optional<lumora::URL>& baseURL) {
  if (!ensureWidget()) return;
  std::uint64_t load = ++loadGeneration_;
  std::string base = baseURL ? baseURL->absoluteString() : std::string();
  // Kept beside the string because no base and an empty one differ: without a base WebKit is given
  // null.
  bool hasBase = baseURL.has_value();
  whenSized([this, load, html, base, hasBase] {
    if (!webView_ || loadGeneration_ != load) return;
    webkit_web_view_load_html(webView_, html.c_str(), hasBase ? base.c_str() : nullptr);
  });
}

void WebView::loadFileURL(const lumora::URL& fileURL, const lumora::URL& readAccessURL) {
  if (!ensureWidget()) return;
  readAccessURL_ = readAccessURL;
  std::uint64_t load = ++loadGeneration_;
  // Anything but a file is taken as a folder (one that is missing holds nothing to read).
  bool isFolder = !g_file_test(readAccessURL.filePath().c_str(), G_FILE_TEST_IS_REGULAR);
  // Only the phone's device script asks for style sheets as text, so only then is the folder
  // recorded for answerSheetText. It is stored in canonical form, as sheetText compares canonical
  // paths.
  if (isFolder && surroundings_.phone) {
    std::error_code ec;
    auto folder = std::filesystem::canonical(readAccessURL.filePath(), ec);
    if (!ec) surroundingsOf(webkit_web_view_get_user_content_manager(webView_)).readFolders.insert(folder.string());
  }
  std::weak_ptr<WebView> weak = strongSelf();
  std::string uri = fileURL.absoluteString();
  // The filter may arrive later, so the callback holds the web view weakly and compares the load
  // number. If a second load starts meanwhile, this one finds 2 where it expects 1 and leaves the
  // newer load's filter alone.
  withFileReadFilter(fileReadRules(readAccessURL.absoluteString(), isFolder),
                     [weak, load, uri](WebKitUserContentFilter* filter) {
                       auto self = weak.lock();
                       if (!self || !self->webView_ || self->loadGeneration_ != load) return;  // replaced meanwhile
                       // Put in place before the load starts, so that it already covers the first
                       // things the page asks for.
                       self->useReadFilter(filter);
                       self->whenSized([weak, load, uri] {
                         auto view = weak.lock();
                         // Checked a second time because the wait for the size may have let
                         // another load or stopLoading() come in between.
                         if (!view || !view->webView_ || view->loadGeneration_ != load) return;
                         webkit_web_view_load_uri(view->webView_, uri.c_str());
                       });
                     });
}

// Replaces this web view's filter in the content manager; null just removes it. It needs an
// existing widget, from which it gets the manager.
void WebView::useReadFilter(WebKitUserContentFilter* filter) {
  if (filter == readFilter_) return;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(webView_);
  if (readFilter_) {
    webkit_user_content_manager_remove_filter(manager, readFilter_);
    webkit_user_content_filter_unref(readFilter_);
  }
  // Takes a reference of its own, which the next replacement or the destructor gives back.
  readFilter_ = filter ? webkit_user_content_filter_ref(filter) : nullptr;
  if (readFilter_) webkit_user_content_manager_add_filter(manager, readFilter_);
}

void WebView::reload() {
  // Done first, so that the script run in the reloaded document already has the present insets.
  refreshSafeArea();
  if (webView_) webkit_web_view_reload(webView_);
}

void WebView::stopLoading() {
  // WebKit knows nothing yet of a load that is waiting for its size or filter. Raising the number
  // cancels that one; the call below stops a load already under way.
  ++loadGeneration_;
  if (webView_) webkit_web_view_stop_loading(webView_);
}

void WebView::goBack() {
  if (webView_) webkit_web_view_go_back(webView_);
}

void WebView::goForward() {
  if (webView_) webkit_web_view_go_forward(webView_);
}

bool WebView::canGoBack() const { return webView_ && webkit_web_view_can_go_back(webView_); }

bool WebView::canGoForward() const { return webView_ && webkit_web_view_can_go_forward(webView_); }

bool WebView::isLoading() const { return webView_ && webkit_web_view_is_loading(webView_); }

double WebView::estimatedProgress() const {
  return webView_ ? webkit_web_view_get_estimated_load_progress(webView_) : 0.0;
}

std::optional<lumora::URL> WebView::URL() const {
  const char* uri = webView_ ? webkit_web_view_get_uri(webView_) : nullptr;
  if (!uri || !*uri) return std::nullopt;
  return lumora::URL::parse(uri);
}

std::optional<std::string> WebView::title() const {
  if (!webView_) return std::nullopt;
  if (const char* title = webkit_web_view_get_title(webView_)) return std::string(title);
  // WebKitGTK has no title for a page without one of its own; that page's title is
  // empty. Only a view that has loaded nothing has none.
  if (webkit_web_view_get_uri(webView_)) return std::string();
  return std::nullopt;
}

void WebView::evaluateJavaScript(const std::string& script, EvaluationHandler completionHandler) {
  if (!ensureWidget()) {
    // Without a widget the handler is called before this function returns, unlike the usual
    // answer, which comes later from the main loop.
    if (completionHandler) completionHandler(nullptr, Error{kErrorDomain, kErrorUnknown, "The web view has no page"});
    return;
  }
  webkit_web_view_evaluate_javascript(
      webView_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // The handler was moved to the heap for the wait; this frees it after the call, whatever
        // the outcome.
        std::unique_ptr<EvaluationHandler> handler(static_cast<EvaluationHandler*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        Value converted;
        std::optional<Error> failure;
        if (value) {
          converted = valueFromJSC(value);
          g_object_unref(value);
        } else {
          // A script that ran but gave a value WebKit could not hand over is told apart from other
          // failures, which are all reported as exceptions.
          int code = error && error->domain == WEBKIT_JAVASCRIPT_ERROR &&
                             error->code == WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT
                         ? kErrorJavaScriptResultTypeIsUnsupported
                         : kErrorJavaScriptExceptionOccurred;
          failure = Error{kErrorDomain, code, error && error->message ? error->message : "JavaScript failed"};
        }
        if (error) g_error_free(error);
        // The handler may be empty, as when the surroundings update is sent without interest in
        // its result.
        if (*handler) (*handler)(converted, failure);
      },
      new EvaluationHandler(std::move(completionHandler)));
}

void WebView::terminateWebContentProcess() {
  if (webView_) webkit_web_view_terminate_web_process(webView_);
}

// Requests arrive without a WebView, so the owner is found through the pointer stored on the
// widget. A request without a view, or from a widget whose web view is gone, is finished with an
// error so that it does not hang.
void WebView::dispatchSchemeRequest(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto* self = view ? static_cast<WebView*>(g_object_get_qdata(G_OBJECT(view), webViewQuark())) : nullptr;
  if (!self) {
    GError* error = g_error_new(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL,
                                "No handler for the URL scheme %s", webkit_uri_scheme_request_get_scheme(request));
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  self->startSchemeTask(request);
}

void WebView::startSchemeTask(WebKitURISchemeRequest* request) {
  auto strong = strongSelf();
  const char* scheme = webkit_uri_scheme_request_get_scheme(request);
  auto handler = configuration_->urlSchemeHandler(scheme ? scheme : "");
  // `strong` is null while the web view is being destroyed; no new task may start then, since the
  // destructor has its own pass over the list.
  if (!strong || !handler) {
    GError* error = g_error_new(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL,
                                "No handler for the URL scheme %s", scheme ? scheme : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  URLRequest parsed =
      requestOf(webkit_uri_scheme_request_get_uri(request), webkit_uri_scheme_request_get_http_method(request),
                webkit_uri_scheme_request_get_http_headers(request));
  auto task = std::shared_ptr<URLSchemeTask>(new URLSchemeTask(request, std::move(parsed), strong, handler));
  // Listed before the handler starts, because a handler may finish the task inside this very call
  // and taskEnded() must then find it. The local `task` keeps the object alive until the call
  // returns.
  tasks_.push_back(task);
  handler->startURLSchemeTask(*this, task);
}

// Drops this web view's reference to a finished task. Tasks are compared by address, and one that
// is no longer listed, as after the destructor took the list, changes nothing.
void WebView::taskEnded(URLSchemeTask* task) {
  tasks_.erase(std::remove_if(tasks_.begin(), tasks_.end(), [task](const auto& t) { return t.get() == task; }),
               tasks_.end());
}

}  // namespace lumora::webkit
