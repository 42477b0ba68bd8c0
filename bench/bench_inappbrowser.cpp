// The in-app browser end to end in real WebKitGTK web views (run under Xvfb), each
// measure beside its baseline in the same iteration:
//   InjectRoundTrips  (a) ref.executeScript({code: '1+1'}, cb) from the app's page,
//                         one at a time: app page -> plugin -> browser page -> plugin
//                         -> the app page's callback
//                     (b) webkit_web_view_evaluate_javascript("1+1") on the browser's
//                         own WebKitWebView, one at a time, from native code
//                     (c) the app page's own bridge round trip (Device.getDeviceInfo),
//                         one at a time
//                     The baseline is (c) plus (b): an injection crosses from the app
//                         page to native code and back, and from native code to the
//                         browser page and back, as those two do together.
//   OpenToLoadStop    (a) InAppBrowser.open(page) in the app's page until its
//                         "loadstop" listener runs (then the browser is closed)
//                     (b) baseline: a plain WebKitWebView loading the same page until
//                         WebKit reports the load finished
// The ratios (medians of each iteration's ratios, with their range) are printed at the end.
#include <benchmark/benchmark.h>

#include "Spread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "bridge/LMRViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"
#include "platform/uikit/gtk/GtkRenderer.h"
#include "plugins/inappbrowser/LMRWKInAppBrowser.h"
#include "webview/LMRWebViewEngine.h"

namespace {

constexpr int kInjections = 200;

const char* kConfig = R"(<?xml version='1.0' encoding='utf-8'?>
<widget id="org.lumora.bench" version="1.0.0">
  <content src="index.html"/>
  <feature name="InAppBrowser"><param name="ios-package" value="LMRWKInAppBrowser"/></feature>
  <feature name="Device"><param name="ios-package" value="LMRDevice"/></feature>
</widget>)";

const char* kPage = R"(<!doctype html><html><head><meta charset='utf-8'><title>start</title>
<script src='lumora.js'></script><script src='InAppBrowser.js'></script><script>
var runs = 0, ref = null;
function finish() { document.title = 'done' + (++runs); }
function openBrowser() {
  ref = InAppBrowser.open('page.html', '_blank');
  ref.addEventListener('loadstop', function () { finish(); });
  ref.addEventListener('exit', function () { ref = null; finish(); });
}
function runInjections(total) {
  var n = 0;
  function next(result) {
    if (n > 0 && !(result && result[0] === 2)) { document.title = 'wrong answer'; return; }
    if (n++ >= total) { finish(); return; }
    ref.executeScript({code: '1+1'}, next);
  }
  next();
}
// The app page's own bridge round trip, for where the time goes: a small action
// answered at once.
function runBridgeTrips(total) {
  var n = 0;
  function next() {
    if (n++ >= total) { finish(); return; }
    lumora.exec(next, next, 'Device', 'getDeviceInfo', []);
  }
  next();
}
document.addEventListener('deviceready', function () { document.title = 'ready'; });
</script></head><body></body></html>)";

const char* kBrowserPage = "<!doctype html><html><head><title>page</title></head><body><p>page</p></body></html>";

std::string readSource(const char* relative) {
  std::ifstream in(std::string(LUMORA_SOURCE_DIR) + "/" + relative);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Fixture {
  std::string folder;
  std::shared_ptr<lumora::ui::Window> window;
  std::shared_ptr<LMRViewController> viewController;
  std::unique_ptr<lumora::ui::GtkRenderer> renderer;
  WebKitWebView* raw = nullptr;
  GtkWidget* rawWindow = nullptr;
};

Fixture& fixture() {
  static Fixture* f = [] {
    auto* fx = new Fixture;
    char pattern[] = "/tmp/lumora-bench-iab-XXXXXX";
    fx->folder = mkdtemp(pattern);
    const std::string www = fx->folder + "/App.bundle/www";
    std::filesystem::create_directories(www);
    std::ofstream(www + "/lumora.js") << readSource("js/lumora.js");
    std::ofstream(www + "/InAppBrowser.js") << readSource("js/plugins/InAppBrowser.js");
    std::ofstream(www + "/index.html") << kPage;
    std::ofstream(www + "/page.html") << kBrowserPage;
    std::ofstream(fx->folder + "/App.bundle/config.xml") << kConfig;
    std::ofstream(fx->folder + "/App.bundle/Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
           "<string>org.lumora.bench</string></dict></plist>";
    lumora::Bundle::setMainBundle(std::make_shared<lumora::Bundle>(fx->folder + "/App.bundle"));
    return fx;
  }();
  return *f;
}

const char* titleOf(WebKitWebView* view) {
  const char* title = webkit_web_view_get_title(view);
  return title ? title : "";
}

bool pumpUntil(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

WebKitWebView* appView() {
  auto engine = std::dynamic_pointer_cast<LMRWebViewEngine>(fixture().viewController->webViewEngine());
  return engine->webView()->webKitWebView();
}

int doneCount() {
  std::string title = titleOf(appView());
  return title.rfind("done", 0) == 0 ? std::stoi(title.substr(4)) : 0;
}

// Runs `script` in the app's page (it ends by setting the title "done<n>") and waits.
bool runAndWait(const std::string& script) {
  int next = doneCount() + 1;
  webkit_web_view_evaluate_javascript(appView(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  return pumpUntil([&] { return doneCount() >= next || std::string(titleOf(appView())) == "wrong answer"; }) &&
         doneCount() >= next;
}

// The app launched in a key window drawn by the renderer, its page at "deviceready".
bool ensureApp() {
  Fixture& f = fixture();
  if (f.viewController) return true;
  static lumora::LogCapture quiet;  // the plugin's log lines stay out of the figures
  f.viewController = LMRViewController::create();
  f.window = std::make_shared<lumora::ui::Window>();
  f.window->setRootViewController(f.viewController);
  f.window->makeKeyAndVisible();
  f.renderer = std::make_unique<lumora::ui::GtkRenderer>(f.window);
  f.renderer->show();
  return pumpUntil([&] { return std::string(titleOf(appView())) == "ready"; });
}

// The browser open on page.html (opened once).
bool ensureBrowser() {
  if (!ensureApp()) return false;
  auto plugin = LMRWKInAppBrowser::getInstance();
  if (plugin && plugin->inAppBrowserViewController()) return true;
  return runAndWait("openBrowser()");
}

WebKitWebView* browserView() {
  return LMRWKInAppBrowser::getInstance()->inAppBrowserViewController()->webView()->webKitWebView();
}

// Evaluates 1+1 in `view` `count` times, one after the other.
bool rawEvaluations(WebKitWebView* view, int count) {
  struct State {
    WebKitWebView* view;
    int left;
    bool wrong = false;
  } state{view, count};
  static GAsyncReadyCallback next = [](GObject* source, GAsyncResult* result, gpointer data) {
    auto* s = static_cast<State*>(data);
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    if (!value || jsc_value_to_int32(value) != 2) s->wrong = true;
    if (value) g_object_unref(value);
    if (--s->left > 0 && !s->wrong) {
      webkit_web_view_evaluate_javascript(s->view, "1+1", -1, nullptr, nullptr, nullptr, next, s);
    }
  };
  webkit_web_view_evaluate_javascript(view, "1+1", -1, nullptr, nullptr, nullptr, next, &state);
  return pumpUntil([&] { return state.left <= 0 || state.wrong; }) && !state.wrong;
}

struct Turn {
  double ours = 0, raw = 0;  // per second (injections) or seconds (loads)
  double bridge = 0;         // the app page's bridge round trips per second (injections)
};
std::vector<Turn> gInjections, gLoads;

double seconds(const std::function<bool()>& work, benchmark::State& state) {
  auto start = std::chrono::steady_clock::now();
  if (!work()) state.SkipWithError("a run did not finish");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_InjectRoundTrips(benchmark::State& state) {
  if (!ensureBrowser()) {
    state.SkipWithError("the browser did not open");
    return;
  }
  const std::string total = std::to_string(kInjections);
  gInjections.clear();
  for (auto _ : state) {
    Turn turn;
    turn.raw = kInjections / seconds([&] { return rawEvaluations(browserView(), kInjections); }, state);
    turn.ours = kInjections / seconds([&] { return runAndWait("runInjections(" + total + ")"); }, state);
    turn.bridge = kInjections / seconds([&] { return runAndWait("runBridgeTrips(" + total + ")"); }, state);
    gInjections.push_back(turn);
  }
  state.counters["ours_per_s"] = gInjections.back().ours;
  state.counters["raw_per_s"] = gInjections.back().raw;
}

void BM_OpenToLoadStop(benchmark::State& state) {
  if (!ensureApp()) {
    state.SkipWithError("the app did not start");
    return;
  }
  Fixture& f = fixture();
  const std::string page = "file://" + f.folder + "/App.bundle/www/page.html";
  gLoads.clear();
  for (auto _ : state) {
    if (auto plugin = LMRWKInAppBrowser::getInstance(); plugin && plugin->inAppBrowserViewController()) {
      if (!runAndWait("ref.close()")) state.SkipWithError("the browser did not close");
    }
    Turn turn;
    turn.ours = seconds([&] { return runAndWait("openBrowser()"); }, state);
    if (!runAndWait("ref.close()")) state.SkipWithError("the browser did not close");
    turn.raw = seconds(
        [&] {
          if (f.rawWindow) gtk_window_destroy(GTK_WINDOW(f.rawWindow));
          f.raw = WEBKIT_WEB_VIEW(webkit_web_view_new());
          f.rawWindow = gtk_window_new();
          gtk_window_set_default_size(GTK_WINDOW(f.rawWindow), 375, 667);
          gtk_window_set_child(GTK_WINDOW(f.rawWindow), GTK_WIDGET(f.raw));
          gtk_window_present(GTK_WINDOW(f.rawWindow));
          bool finished = false;
          g_signal_connect(f.raw, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                             if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                           }),
                           &finished);
          webkit_web_view_load_uri(f.raw, page.c_str());
          bool ok = pumpUntil([&] { return finished; });
          g_signal_handlers_disconnect_by_data(f.raw, &finished);
          return ok;
        },
        state);
    gLoads.push_back(turn);
  }
}

BENCHMARK(BM_InjectRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_OpenToLoadStop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

using lumora::bench::Spread;
using lumora::bench::spreadOf;

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check()) {
    std::fprintf(stderr, "bench_inappbrowser needs a display (run it under xvfb-run)\n");
    return 1;
  }
  lumora::ui::Application::sharedApplication().reset();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::vector<double> inject, injectRaw, load, bridge, browser;
  for (const Turn& t : gInjections) {
    // Seconds per injection against seconds per bridge round trip plus raw evaluation.
    inject.push_back((1 / t.bridge + 1 / t.raw) / (1 / t.ours));
    injectRaw.push_back(t.ours / t.raw);
    bridge.push_back(1000 / t.bridge);
    browser.push_back(1000 / t.raw);
  }
  std::printf("per injection %.3f ms = app bridge round trip %.3f ms + the rest; raw evaluation %.3f ms\n",
              1000 / spreadOf([&] {
                std::vector<double> v;
                for (const Turn& t : gInjections) v.push_back(t.ours);
                return v;
              }()).median,
              spreadOf(bridge).median, spreadOf(browser).median);
  for (const Turn& t : gLoads) load.push_back(t.ours / t.raw);
  Spread i = spreadOf(inject), ir = spreadOf(injectRaw), l = spreadOf(load);
  std::vector<double> loadOurs, loadRaw;
  for (const Turn& t : gLoads) {
    loadOurs.push_back(t.ours * 1000);
    loadRaw.push_back(t.raw * 1000);
  }
  if (!gLoads.empty()) std::printf("open to loadstop: median %.1f ms; plain web view load: median %.1f ms\n", spreadOf(loadOurs).median,
              spreadOf(loadRaw).median);
  std::printf("executeScript / (bridge round trip + raw evaluation): median %.2f (%.2f to %.2f over %zu turns), "
              "target >= 0.9\n",
              i.median, i.low, i.high, inject.size());
  std::printf("executeScript / raw evaluation alone: median %.2f (%.2f to %.2f over %zu turns)\n", ir.median, ir.low,
              ir.high, injectRaw.size());
  std::printf("open to loadstop / plain web view load:       median %.2f (%.2f to %.2f over %zu turns), target <= 1.3\n",
              l.median, l.low, l.high, load.size());
  benchmark::Shutdown();
  std::fflush(stdout);
  std::_Exit(0);  // WebKit's processes need no orderly teardown here
}
