// The status bar plugin on screen: the GTK renderer draws the background strip in
// its colour under the simulated status bar, whose clock takes the chosen style.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <gtk/gtk.h>

#include <vector>

#include "bridge/LMRSettings.h"
#include "bridge/LMRViewController.h"
#include "platform/foundation/Dispatch.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"
#include "platform/uikit/gtk/GtkRenderer.h"
#include "plugins/statusbar/LMRStatusBar.h"
#include "support/RecordingEngine.h"
#include "support/TempDir.h"

using namespace lumora;
using namespace lumora::ui;

namespace {

struct Strip {
  int brightest = 0, darkest = 255;  // of the status bar's pixels, by their red channel
  int r = 0, g = 0, b = 0;           // at its left edge, away from the clock
};

// One screenshot's strip; nothing while the window has not drawn yet.
std::optional<Strip> readStrip(GtkRenderer& renderer, const test::TempDir& dir) {
  std::string path = dir.file("window.png");
  std::string error;
  if (!renderer.screenshot(path, &error)) return std::nullopt;
  GError* gerror = nullptr;
  GdkTexture* texture = gdk_texture_new_from_filename(path.c_str(), &gerror);
  if (!texture) {
    g_error_free(gerror);
    return std::nullopt;
  }
  int width = gdk_texture_get_width(texture);
  std::vector<guchar> bytes(static_cast<std::size_t>(width) * gdk_texture_get_height(texture) * 4);
  gdk_texture_download(texture, bytes.data(), static_cast<gsize>(width) * 4);
  g_object_unref(texture);
  auto pixel = [&](int x, int y) { return &bytes[(static_cast<std::size_t>(y) * width + x) * 4]; };  // B G R A
  Strip strip;
  strip.r = pixel(2, 10)[2];
  strip.g = pixel(2, 10)[1];
  strip.b = pixel(2, 10)[0];
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < width; ++x) {
      strip.brightest = std::max<int>(strip.brightest, pixel(x, y)[2]);
      strip.darkest = std::min<int>(strip.darkest, pixel(x, y)[2]);
    }
  }
  return strip;
}

// Drawing follows model changes a few frames later: turn the loop until a
// screenshot shows what `drawn` expects, and hand back the last strip read.
Strip waitForStrip(GtkRenderer& renderer, const test::TempDir& dir,
                   const std::function<bool(const Strip&)>& drawn) {
  Strip last;
  dispatch::pumpUntil([&] {
    auto strip = readStrip(renderer, dir);
    if (strip) last = *strip;
    return strip && drawn(*strip);
  });
  return last;
}

TEST(StatusBarOnScreen, StripColourAndClockStyle) {
  if (!GtkRenderer::initialize()) GTEST_SKIP() << "no display";
  Application& app = Application::sharedApplication();
  app.reset();
  auto root = std::make_shared<ViewController>();
  auto window = std::make_shared<Window>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  auto engine = std::make_shared<test::RecordingEngine>();
  engine->view = std::make_shared<View>(root->view()->bounds());
  engine->view->setBackgroundColor(Color::white());
  root->view()->addSubview(engine->view);

  auto controller = LMRViewController::create();
  controller->setWebViewEngine(engine);
  controller->setSetting("StatusBarBackgroundColor", "#336699");
  auto plugin = std::make_shared<LMRStatusBar>();
  plugin->initWithWebViewEngine(engine);
  controller->registerPluginWithPluginName(plugin, "StatusBar");
  plugin->setStatusBarOverlaysWebView(false);

  GtkRenderer renderer(window);
  renderer.show();
  ASSERT_TRUE(dispatch::pumpUntil([&] { return renderer.isReady(); }));
  test::TempDir dir;

  plugin->setStatusBarStyle("lightcontent");
  Strip light = waitForStrip(renderer, dir, [](const Strip& s) { return std::abs(s.r - 0x33) <= 3 && s.brightest > 200; });
  EXPECT_NEAR(light.r, 0x33, 3);
  EXPECT_NEAR(light.g, 0x66, 3);
  EXPECT_NEAR(light.b, 0x99, 3);
  EXPECT_GT(light.brightest, 200);  // white clock
  EXPECT_GE(light.darkest, 0x33 - 3);

  plugin->setStatusBarStyle("default");
  Strip dark = waitForStrip(renderer, dir, [](const Strip& s) { return std::abs(s.r - 0x33) <= 3 && s.darkest < 0x20; });
  EXPECT_NEAR(dark.r, 0x33, 3);
  EXPECT_LT(dark.darkest, 0x20);  // black clock
  EXPECT_LE(dark.brightest, 0x33 + 3);

  // Overlaying again takes the strip away: the page shows under the status bar.
  plugin->setStatusBarOverlaysWebView(true);
  Strip overlaid = waitForStrip(renderer, dir, [](const Strip& s) { return s.r == 255; });
  EXPECT_EQ(overlaid.r, 255);
  app.reset();
}

}  // namespace
