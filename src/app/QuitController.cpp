#include "app/QuitController.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>

#include "bridge/LMRPlugin.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/gtk/GtkRenderer.h"

namespace lumora::cli {

namespace {

// How long the screenshot waits for the window to come on screen: 100 tries, 50 ms apart.
constexpr int kWindowAttempts = 100;
constexpr double kWindowRetrySeconds = 0.05;

gboolean onSignal(gpointer data) {
  static_cast<QuitController*>(data)->quit();
  return G_SOURCE_CONTINUE;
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
  std::weak_ptr<bool> alive = alive_;
  dispatch::mainAfter(seconds, [this, alive] {
    if (!alive.expired()) quit();
  });
}

void QuitController::quit() {
  if (quitting_) return;
  quitting_ = true;
  finish(kWindowAttempts);
}

void QuitController::quitLater() {
  std::weak_ptr<bool> alive = alive_;
  dispatch::mainAsync([this, alive] {
    if (!alive.expired()) quit();
  });
}

// Writes the screenshot (once the window is on screen) and ends the app.
void QuitController::finish(int attemptsLeft) {
  if (screenshotPath_) {
    if (renderer_ && !renderer_->isReady() && attemptsLeft > 0) {
      std::weak_ptr<bool> alive = alive_;
      dispatch::mainAfter(kWindowRetrySeconds, [this, alive, attemptsLeft] {
        if (!alive.expired()) finish(attemptsLeft - 1);
      });
      return;
    }
    std::string error = "there is no window";
    if (!renderer_ || !renderer_->screenshot(*screenshotPath_, &error)) {
      std::fprintf(stderr, "lumora run: cannot write the screenshot '%s': %s\n", screenshotPath_->c_str(),
                   error.c_str());
      status_ = 1;
    }
  }
  app_.terminate();
}

}  // namespace lumora::cli
