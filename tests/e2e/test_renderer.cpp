/*
 * Draws view trees in a GTK window through GtkRenderer and checks what comes out, as pixels in one
 * test and as dialogs in the other. The pixel test builds the tree, shows the renderer, turns the
 * loop until it is ready, saves a screenshot and reads that file back through Picture. The dialog
 * test presents an alert and follows its widget until the alert is answered. Both use the one
 * shared Application, reset before and after, and skip when GTK cannot start.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/uikit/AlertController.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/Window.h"
#include "platform/uikit/gtk/GtkRenderer.h"
#include "support/TempDir.h"

using namespace lumora;
using namespace lumora::ui;

namespace {

struct Pixel {
  int r, g, b;
};

// The pixels of a PNG file, read back through GDK.
class Picture {
 public:
  // When the file cannot be read, this records a failure and leaves the size at 0 with no bytes. A
  // caller must check width and height before calling at().
  explicit Picture(const std::string& path) {
    GError* error = nullptr;
    GdkTexture* texture = gdk_texture_new_from_filename(path.c_str(), &error);
    if (!texture) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    width = gdk_texture_get_width(texture);
    height = gdk_texture_get_height(texture);
    bytes.resize(static_cast<std::size_t>(width) * height * 4);
    gdk_texture_download(texture, bytes.data(), static_cast<gsize>(width) * 4);
    g_object_unref(texture);
  }
  // There is no bounds check. In a picture 750 wide, at(200, 300) starts at byte (300 * 750 + 200)
  // * 4 = 900800, with red two bytes further on.
  Pixel at(int x, int y) const {
    const guchar* p = &bytes[(static_cast<std::size_t>(y) * width + x) * 4];  // B, G, R, A in memory
    return {p[2], p[1], p[0]};
  }
  int width = 0, height = 0;
  std::vector<guchar> bytes;
};

// Allows 3 levels of difference per channel for rounding in blending and drawing.
void expectColor(Pixel p, int r, int g, int b, const char* where) {
  EXPECT_NEAR(p.r, r, 3) << where;
  EXPECT_NEAR(p.g, g, 3) << where;
  EXPECT_NEAR(p.b, b, 3) << where;
}

}  // namespace

TEST(Renderer, ShowsViewsAtTheirFramesWithHiddenAndAlphaAndWritesAScreenshot) {
  if (!GtkRenderer::initialize()) GTEST_SKIP() << "no display";
  // An assertion that fails returns before the reset at the end of a test, so each test also
  // clears the shared application first.
  Application::sharedApplication().reset();
  auto root = std::make_shared<ViewController>();
  root->view()->setBackgroundColor(Color::white());
  auto red = std::make_shared<View>(Rect(50, 100, 100, 100));
  red->setBackgroundColor(Color{1, 0, 0, 1});
  // Has the same frame as the red view and is added after it, so it would cover the red if hiding
  // had no effect.
  auto hiddenBlue = std::make_shared<View>(Rect(50, 100, 100, 100));
  hiddenBlue->setBackgroundColor(Color{0, 0, 1, 1});
  hiddenBlue->setHidden(true);
  auto halfGreen = std::make_shared<View>(Rect(200, 300, 100, 100));
  halfGreen->setBackgroundColor(Color{0, 1, 0, 1});
  // Over white, red and blue come out at 0.5 * 255, about 128, and green stays at 255.
  halfGreen->setAlpha(0.5);
  for (const auto& v : {red, hiddenBlue, halfGreen}) root->view()->addSubview(v);
  auto window = std::make_shared<Window>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();

  GtkRenderer renderer(window);
  renderer.show();
  ASSERT_TRUE(dispatch::pumpUntil([&] { return renderer.isReady(); }));
  // A view moved after the window showed is drawn at its new frame.
  auto moved = std::make_shared<View>(Rect(0, 0, 10, 10));
  moved->setBackgroundColor(Color{0, 0, 0, 1});
  root->view()->addSubview(moved);
  moved->setFrame(Rect(300, 500, 50, 50));
  // Lets the loop handle the added view and its new frame before the picture is taken.
  dispatch::pumpPending();

  test::TempDir dir;
  std::string path = dir.file("window.png");
  std::string error;
  ASSERT_TRUE(renderer.screenshot(path, &error)) << error;
  Picture picture(path);
  // The screenshot is in the screen's pixels: points times its scale.
  const int scale = static_cast<int>(Screen::mainScreen().scale());
  // At scale 2 this is 750 by 1334. A wrong size ends the test here, which keeps the lookups below
  // inside the pixel buffer.
  ASSERT_EQ(picture.width, 375 * scale);
  ASSERT_EQ(picture.height, 667 * scale);
  expectColor(picture.at(100 * scale, 150 * scale), 255, 0, 0, "red view under the hidden blue one");
  expectColor(picture.at(250 * scale, 350 * scale), 128, 255, 128, "half transparent green over white");
  expectColor(picture.at(325 * scale, 525 * scale), 0, 0, 0, "moved view");
  expectColor(picture.at(20 * scale, 600 * scale), 255, 255, 255, "background");
  Application::sharedApplication().reset();
}

TEST(Renderer, PresentedAlertsOpenAsDialogsUntilAnswered) {
  if (!GtkRenderer::initialize()) GTEST_SKIP() << "no display";
  Application::sharedApplication().reset();
  auto root = std::make_shared<ViewController>();
  auto window = std::make_shared<Window>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  GtkRenderer renderer(window);
  renderer.show();

  auto alert = AlertController::create("Title", "Message");
  bool answered = false;
  // The handler writes to a local by reference, so it must not run after the test has returned.
  alert->addAction(AlertAction::create("OK", AlertActionStyle::Default, [&](AlertAction&) { answered = true; }));
  root->presentViewController(alert, true);
  // The dialog is expected as soon as the alert is presented, without turning the loop.
  GtkWidget* dialog = renderer.dialogFor(*alert);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  alert->tapAction(0);
  EXPECT_EQ(renderer.dialogFor(*alert), nullptr);
  // The dialog is gone right after the tap, but the handler may run later from the loop, so its
  // effect is waited for.
  ASSERT_TRUE(dispatch::pumpUntil([&] { return answered; }));
  Application::sharedApplication().reset();
}
