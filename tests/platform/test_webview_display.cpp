// Without a display a web view stays a model: making its widget fails with a clear
// message, every time, instead of crashing; loads do nothing and evaluations
// answer an error. The window renderer refuses too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "platform/foundation/Log.h"
#include "platform/uikit/Window.h"
#include "platform/uikit/gtk/GtkRenderer.h"
#include "platform/webkit/WebView.h"

namespace lumora::webkit {
namespace {

// Runs in a fresh process of its own with the display variables removed, so that
// it behaves the same under Xvfb.
bool refusesWithoutADisplay() {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  LogCapture log;
  auto view = WebView::create(ui::Rect(0, 0, 10, 10));
  // The second attempt is the one that used to crash: the first marks GTK initialised.
  bool refused = view->widget() == nullptr && view->widget() == nullptr && !view->hasWidget();
  view->loadRequest(URLRequest::withURL(*lumora::URL::parse("https://example.invalid/")));
  std::optional<Error> error;
  view->evaluateJavaScript("1", [&](const Value&, const std::optional<Error>& e) { error = e; });
  bool logged = log.count("Cannot create the web view: GTK could not be initialised (no display)") >= 3;
  bool rendererRefused = false;
  try {
    ui::GtkRenderer renderer(std::make_shared<ui::Window>(ui::Rect(0, 0, 10, 10)));
  } catch (const std::runtime_error&) {
    rendererRefused = true;
  }
  std::fprintf(stderr, "refused=%d error=%d logged=%d renderer=%d\n", refused, error.has_value(), logged,
               rendererRefused);
  return refused && error && logged && rendererRefused;
}

TEST(WebViewWithoutDisplay, FailsWithAClearMessageInsteadOfCrashing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(refusesWithoutADisplay() ? 0 : 1), ::testing::ExitedWithCode(0),
              "refused=1 error=1 logged=1 renderer=1");
}

}  // namespace
}  // namespace lumora::webkit
