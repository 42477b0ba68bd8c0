// The built-in engine in a real web view: an app bundle on disk with the bridge's
// script module, a view controller with an echo plugin, the engine registered as
// a plugin and its web view shown in a GTK window, and an application delegate
// whose window's root controller presents the page's dialogs.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "bridge/LMRPlugin.h"
#include "bridge/LMRPluginResult.h"
#include "bridge/LMRSettings.h"
#include "bridge/LMRViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/uikit/AlertController.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"
#include "platform/uikit/gtk/GtkRenderer.h"
#include "platform/webkit/WebView.h"
#include "support/TempDir.h"
#include "webview/LMRWebViewEngine.h"

namespace lumora::engine_test {

class GtkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(gtk_init_check()) << "the engine tests need a display (run under xvfb-run)"; }
};
inline ::testing::Environment* const kEngineGtkEnvironment = ::testing::AddGlobalTestEnvironment(new GtkEnvironment);

inline constexpr std::chrono::milliseconds kTimeout{20000};

inline std::string scriptModule() {
  std::ifstream in(LUMORA_SOURCE_DIR "/js/lumora.js");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An application delegate with one window and a plain root controller.
class TestAppDelegate : public ui::ApplicationDelegate {
 public:
  TestAppDelegate() : window_(std::make_shared<ui::Window>(ui::Rect(0, 0, 400, 600))) {
    window_->setRootViewController(std::make_shared<ui::ViewController>());
  }
  std::shared_ptr<ui::Window> window() const override { return window_; }

 private:
  std::shared_ptr<ui::Window> window_;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = scriptModule();
    ASSERT_FALSE(module_.empty()) << "js/lumora.js is missing";
    session_.freshApplication();
    appDelegate = std::make_shared<TestAppDelegate>();
    ui::Application::sharedApplication().setDelegate(appDelegate);
    bundle.info("CFBundleDisplayName", "Engine Test").file("www/lumora.js", module_);
  }

  void TearDown() override {
    if (window_) gtk_window_destroy(GTK_WINDOW(window_));
    engine.reset();
    viewController.reset();
    session_.end();
    dispatch::pumpPending();
  }

  // A page that loads the script module and then `body`.
  static std::string page(const std::string& title, const std::string& body = {}) {
    return "<!doctype html><html><head><meta charset='utf-8'><title>" + title +
           "</title><script src='lumora.js'></script></head><body>" + body + "</body></html>";
  }

  // Builds the bundle, the view controller with `settings` and the engine, and
  // shows the web view.
  void start(Value settings = Value::object()) {
    Bundle::setMainBundle(std::make_shared<Bundle>(bundle.build()));
    viewController = LMRViewController::create();
    for (auto& item : settings.items()) viewController->setSetting(item.key(), item.value());
    viewController->mapPluginName("echo", "EngineTestEcho");
    engine = LMRWebViewEngine::initWithFrame(ui::Rect(0, 0, 400, 600));
    viewController->setWebViewEngine(engine);
    viewController->registerPluginWithClassName(engine, "LMRWebViewEngine");
    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 600);
    gtk_window_set_child(GTK_WINDOW(window_), engine->webView()->widget());
    gtk_window_present(GTK_WINDOW(window_));
  }

  lumora::URL fileURL(const std::string& relative) {
    return *lumora::URL::fileURL(Bundle::mainBundle()->bundlePath() + "/www/" + relative);
  }

  // Loads `url` through the engine and waits until the page titled `title` has
  // loaded completely (the title shows as soon as the head is parsed).
  bool loadAndWaitForTitle(const lumora::URL& url, const std::string& title) {
    engine->loadRequest(LMRURLRequest{url});
    return waitForTitle(title) && waitForScript("document.readyState === 'complete'");
  }

  // Loads a page with the script module and waits for "deviceready".
  bool loadAndWaitForDeviceReady(const lumora::URL& url) {
    engine->loadRequest(LMRURLRequest{url});
    return waitForScript("window.lumora && lumora.isDeviceReady()");
  }

  bool waitForTitle(const std::string& title) {
    return dispatch::pumpUntil([&] { return engine->webView()->title() == std::optional<std::string>(title); },
                               kTimeout);
  }

  Value evaluate(const std::string& script, std::chrono::milliseconds timeout = kTimeout) {
    std::optional<Value> outcome;
    engine->evaluateJavaScript(script, [&](Value result, std::optional<std::string> error) {
      outcome = error ? Value("error: " + *error) : std::move(result);
    });
    EXPECT_TRUE(dispatch::pumpUntil([&] { return outcome.has_value(); }, timeout)) << script;
    return outcome.value_or(Value());
  }

  // Waits until `expression` evaluates to true in the page.
  bool waitForScript(const std::string& expression) {
    auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (evaluate("!!(" + expression + ")") == Value(true)) return true;
      dispatch::pumpUntil([] { return false; }, std::chrono::milliseconds(10));
    }
    return false;
  }

  // The alert the root controller presents, once it does.
  std::shared_ptr<ui::AlertController> waitForAlert() {
    auto root = appDelegate->window()->rootViewController();
    std::shared_ptr<ui::AlertController> alert;
    dispatch::pumpUntil(
        [&] {
          alert = std::dynamic_pointer_cast<ui::AlertController>(root->presentedViewController());
          return alert != nullptr;
        },
        kTimeout);
    return alert;
  }

  test::TempDir dir;
  test::AppBundleBuilder bundle{dir};
  std::shared_ptr<TestAppDelegate> appDelegate;
  std::shared_ptr<LMRViewController> viewController;
  std::shared_ptr<LMRWebViewEngine> engine;

 private:
  AppSession session_;
  std::string module_;
  GtkWidget* window_ = nullptr;
};

// The app as a person sees it: the app's view controller as the root of a key window
// drawn by the GTK renderer. Loading its view reads config.xml, makes the engine,
// loads the plugins marked onload and the start page.
class WindowedAppTest : public EngineTest {
 protected:
  void TearDown() override {
    renderer.reset();
    uiWindow.reset();
    EngineTest::TearDown();
  }

  // Builds the bundle and shows the app in the window (until the window is on screen).
  void showApp() {
    Bundle::setMainBundle(std::make_shared<Bundle>(bundle.build()));
    viewController = LMRViewController::create();
    uiWindow = std::make_shared<ui::Window>();
    uiWindow->setRootViewController(viewController);
    uiWindow->makeKeyAndVisible();
    engine = std::dynamic_pointer_cast<LMRWebViewEngine>(viewController->webViewEngine());
    ASSERT_TRUE(engine) << "the view controller made no built-in engine";
    renderer = std::make_unique<ui::GtkRenderer>(uiWindow);
    renderer->show();
    ASSERT_TRUE(dispatch::pumpUntil([&] { return renderer->isReady(); }, kTimeout));
  }

  std::shared_ptr<ui::Window> uiWindow;
  std::unique_ptr<ui::GtkRenderer> renderer;
};

}  // namespace lumora::engine_test
