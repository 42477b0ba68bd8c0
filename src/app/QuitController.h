// How `lumora run` ends an app: once, whatever asks first (the time given with
// --quit-after, SIGINT or SIGTERM, closing the window, `lumora sim app terminate`).
// With a screenshot asked for, the picture is written before the application
// terminates and shows what the window shows at that moment: the page is asked for
// a fresh frame, and the window draws it, before the picture is taken. A picture
// that cannot be written makes the exit status 1.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumora::ui {
class Application;
class GtkRenderer;
}  // namespace lumora::ui

namespace lumora::cli {

class QuitController {
 public:
  // Listens to SIGINT and SIGTERM from now until it goes away.
  QuitController(ui::Application& app, std::optional<std::string> screenshotPath);
  ~QuitController();
  QuitController(const QuitController&) = delete;
  QuitController& operator=(const QuitController&) = delete;

  // Quits `seconds` after the first page has loaded.
  void quitAfterFirstPageLoad(double seconds);
  // Quits `seconds` from now (and no longer after the first page load).
  void quitAfter(double seconds);

  // The window that the screenshot shows; none until the app has launched.
  void setRenderer(ui::GtkRenderer* renderer) { renderer_ = renderer; }

  // Starts quitting; later calls do nothing. The application terminates at once,
  // or once the screenshot is written.
  void quit();
  // quit() at the next turn of the main loop (for callers that must return first).
  void quitLater();
  bool quitting() const { return quitting_; }

  // 0, or 1 when the screenshot could not be written.
  int status() const { return status_; }

 private:
  void later(double seconds, std::function<void()> task);
  void waitForWindow(int attemptsLeft);
  void paintWindow();
  void writeScreenshot(int attemptsLeft);

  ui::Application& app_;
  std::optional<std::string> screenshotPath_;
  ui::GtkRenderer* renderer_ = nullptr;
  bool quitting_ = false;
  int status_ = 0;
  unsigned sigint_ = 0;
  unsigned sigterm_ = 0;
  // Timers and callbacks check it, so that none runs after the controller is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumora::cli
