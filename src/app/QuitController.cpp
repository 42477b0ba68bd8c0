#include "app/QuitController.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <csignal>
#include <cstdio>

#include "app/LMRAppDelegate.h"
#include "bridge/LMRPlugin.h"
#include "bridge/LMRViewController.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/gtk/GtkRenderer.h"
#include "platform/webkit/WebView.h"

namespace lumora::cli {

namespace {

// How long the screenshot waits for the window to come on screen: 100 tries, 50 ms apart.
constexpr int kWindowAttempts = 100;
constexpr double kWindowRetrySeconds = 0.05;
// How long the page may take to paint a fresh frame; a page that is busy (or hidden)
// longer is pictured as the window shows it then.
constexpr double kPageFrameSeconds = 3.0;
// Frames of the window drawn after the page's fresh frame before the picture is taken,
// and how many more frames a picture may wait for when the window has drawn nothing yet
// (its widgets were being laid out again).
constexpr int kWindowFrames = 2;
constexpr int kPictureAttempts = 120;

// The page waits for two animation frames: the first renders everything the page
// has changed so far, the second starts only once that frame has been handed on.
constexpr const char* kFreshFrameScript =
    "await new Promise(function (done) {"
    "  requestAnimationFrame(function () { requestAnimationFrame(function () { done(); }); });"
    "});"
    "return true;";

gboolean onSignal(gpointer data) {
  static_cast<QuitController*>(data)->quit();
  return G_SOURCE_CONTINUE;
}

// The WebKit view of the app's page, if the app shows one.
WebKitWebView* pageView(ui::Application& app) {
  auto delegate = std::dynamic_pointer_cast<LMRAppDelegate>(app.delegate());
  auto controller = delegate ? delegate->viewController() : nullptr;
  auto engine = controller ? controller->webViewEngine() : nullptr;
  auto webView = engine ? std::dynamic_pointer_cast<webkit::WebView>(engine->engineWebView()) : nullptr;
  return webView && webView->hasWidget() ? webView->webKitWebView() : nullptr;
}

// Calls `done` once, after the window's frame clock has drawn `frames` more frames,
// or after a second when it draws none (a window that is not shown). The window is
// asked to draw, so the frames come even when nothing else changes.
void afterWindowFrames(GtkWidget* window, int frames, std::function<void()> done) {
  struct Waiter {
    GdkFrameClock* clock = nullptr;
    GtkWidget* window = nullptr;
    int framesLeft = 0;
    std::function<void()> done;
    gulong handler = 0;
    std::shared_ptr<dispatch::Timer> timeout;

    void finish() {
      if (!done) return;
      if (handler) g_signal_handler_disconnect(clock, handler);
      handler = 0;
      if (timeout) timeout->cancel();
      // Out of the frame clock's signal before anything is drawn again.
      dispatch::mainAsync(std::move(done));
      done = nullptr;
    }
    ~Waiter() {
      if (clock) g_object_unref(clock);
      g_object_unref(window);
    }
  };
  auto waiter = std::make_shared<Waiter>();
  waiter->window = GTK_WIDGET(g_object_ref(window));
  waiter->framesLeft = frames;
  waiter->done = std::move(done);
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
  if (!clock) return waiter->finish();
  waiter->clock = GDK_FRAME_CLOCK(g_object_ref(clock));
  // The signal holds the waiter until it is disconnected.
  waiter->handler = g_signal_connect_data(
      clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
        auto w = *static_cast<std::shared_ptr<Waiter>*>(data);  // a copy: finishing releases the signal's
        if (--w->framesLeft > 0) {
          gtk_widget_queue_draw(w->window);
        } else {
          w->finish();
        }
      }),
      new std::shared_ptr<Waiter>(waiter),
      +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Waiter>*>(data); }, GConnectFlags(0));
  waiter->timeout = dispatch::mainAfter(1.0, [weak = std::weak_ptr<Waiter>(waiter)] {
    if (auto w = weak.lock()) w->finish();
  });
  gtk_widget_queue_draw(window);
}

}  // namespace

QuitController::QuitController(ui::Application& app, std::optional<std::string> screenshotPath)
    : app_(app), screenshotPath_(std::move(screenshotPath)) {
  sigint_ = g_unix_signal_add(SIGINT, onSignal, this);
  sigterm_ = g_unix_signal_add(SIGTERM, onSignal, this);
}

QuitController::~QuitController() {
  *alive_ = false;
  g_source_remove(sigint_);
  g_source_remove(sigterm_);
  NotificationCenter::defaultCenter().removeObserver(this);
}

void QuitController::quitAfterFirstPageLoad(double seconds) {
  auto& center = NotificationCenter::defaultCenter();
  center.addObserver(this, LMRPageDidLoadNotification, nullptr, [this, seconds](const Notification&) {
    NotificationCenter::defaultCenter().removeObserver(this);
    quitAfter(seconds);
  });
}

void QuitController::quitAfter(double seconds) {
  NotificationCenter::defaultCenter().removeObserver(this);
  later(seconds, [this] { quit(); });
}

void QuitController::quitLater() { later(0, [this] { quit(); }); }

void QuitController::quit() {
  if (quitting_) return;
  quitting_ = true;
  if (!screenshotPath_) {
    app_.terminate();
    return;
  }
  waitForWindow(kWindowAttempts);
}

void QuitController::later(double seconds, std::function<void()> task) {
  std::weak_ptr<bool> alive = alive_;
  auto guarded = [alive, task = std::move(task)] {
    if (!alive.expired()) task();
  };
  if (seconds <= 0) {
    dispatch::mainAsync(std::move(guarded));
  } else {
    dispatch::mainAfter(seconds, std::move(guarded));
  }
}

// The picture shows the window as it is at the moment of quitting: once the window
// is on screen, the page is asked for a fresh frame, then the window draws that.
void QuitController::waitForWindow(int attemptsLeft) {
  if (!renderer_) return writeScreenshot(0);
  if (!renderer_->isReady() && attemptsLeft > 0) {
    later(kWindowRetrySeconds, [this, attemptsLeft] { waitForWindow(attemptsLeft - 1); });
    return;
  }
  WebKitWebView* page = pageView(app_);
  if (!page) return paintWindow();

  // Whichever comes first: the page's fresh frame or the time-out.
  auto painted = std::make_shared<bool>(false);
  auto once = [this, painted] {
    if (*painted) return;
    *painted = true;
    paintWindow();
  };
  later(kPageFrameSeconds, once);
  struct Pending {
    std::weak_ptr<bool> alive;
    std::function<void()> then;
  };
  webkit_web_view_call_async_javascript_function(
      page, kFreshFrameScript, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        if (!pending->alive.expired()) pending->then();
      },
      new Pending{alive_, once});
}

void QuitController::paintWindow() {
  if (!renderer_) return writeScreenshot(0);
  renderer_->sync();
  std::weak_ptr<bool> alive = alive_;
  afterWindowFrames(renderer_->gtkWindow(), kWindowFrames, [this, alive] {
    if (!alive.expired()) writeScreenshot(kPictureAttempts);
  });
}

// Writes the picture and ends the app. A window whose widgets are being laid out
// again draws nothing for a moment: the picture then waits for the next frame.
void QuitController::writeScreenshot(int attemptsLeft) {
  std::string error = "there is no window";
  bool written = renderer_ && renderer_->screenshot(*screenshotPath_, &error);
  if (!written && renderer_ && attemptsLeft > 0) {
    std::weak_ptr<bool> alive = alive_;
    afterWindowFrames(renderer_->gtkWindow(), 1, [this, alive, attemptsLeft] {
      if (!alive.expired()) writeScreenshot(attemptsLeft - 1);
    });
    return;
  }
  if (!written) {
    std::fprintf(stderr, "lumora run: cannot write the screenshot '%s': %s\n", screenshotPath_->c_str(),
                 error.c_str());
    status_ = 1;
  }
  app_.terminate();
}

}  // namespace lumora::cli
