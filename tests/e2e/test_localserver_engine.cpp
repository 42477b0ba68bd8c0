// The local-server engine in a real web view: an app served under
// tarva://localhost, switching to a snapshot folder from script at once, keeping
// it for the next launch, and falling back to the bundle when the application's
// version changes; routes, media, the escape guard, script messages and the
// script-side server URL; the app's files through lmrfile: URLs and byte results.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "bridge/LMRSettings.h"
#include "bridge/LMRViewController.h"
#include "localserver/LMRWKWebViewEngine.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "loopback_http_server.h"
#include "support/TempDir.h"
#include "webview/LMRIntentAndNavigationFilter.h"

using lumora::URL;
using lumora::Value;
using lumora::test::AppBundleBuilder;
using lumora::test::TempDir;

namespace {

constexpr std::chrono::milliseconds kTimeout{20000};

class GtkOnce : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(gtk_init_check()) << "the web view tests need a display (run under xvfb-run)"; }
};
[[maybe_unused]] ::testing::Environment* const kGtk = ::testing::AddGlobalTestEnvironment(new GtkOnce);

// A page that reports itself in its title, and answers the stop-scroll event.
std::string page(const std::string& name) {
  return "<!doctype html><title>" + name +
         "</title><script>window.TarvaStopScroll = {fire: function () { document.title = 'stopped'; }};</script>"
         "<p>" + name + "</p>";
}

class LocalServerApp : public ::testing::Test {
 protected:
  void SetUp() override {
    lumora::UserDefaults::setStandard(std::make_shared<lumora::UserDefaults>(dir_.file("prefs.plist")));
    lumora::AppContainer::setCurrent(std::make_shared<lumora::AppContainer>(dir_.file("container")));
    snapshot_ = dir_.write("container/Library/NoCloud/tarva_built_snapshots/snap1/index.html", page("snapshot"));
    snapshot_ = snapshot_.substr(0, snapshot_.rfind('/'));
    dir_.write("secret.txt", "secret");
  }
  void TearDown() override {
    quit();
  }

  // `extraConfig` goes at the end of config.xml.
  void install(const std::string& version, const std::string& extraConfig = {}) {
    std::string path = AppBundleBuilder(dir_, "App" + version + ".bundle")
                           .info("CFBundleShortVersionString", version)
                           .info("CFBundleVersion", version)
                           .info("CFBundleDisplayName", "Local")
                           .config(R"(<?xml version="1.0" encoding="utf-8"?>
<widget id="org.lumora.local" version="1.0.0">
  <feature name="IntentAndNavigationFilter">
    <param name="ios-package" value="LMRIntentAndNavigationFilter" />
    <param name="onload" value="true" />
  </feature>
  <allow-navigation href="tarva://localhost/*" />
  <allow-navigation href="nosuchscheme://*" />
)" + extraConfig + "</widget>")
                           .file("www/index.html", page("bundle " + version))
                           .file("www/wk-plugin.js", "window.wkPluginLoaded = true;")
                           .file("www/error.html", "<!doctype html><title>error page</title>")
                           .file("www/media/clip.mp4", std::string(300000, 'm'))
                           .build();
    lumora::Bundle::setMainBundle(std::make_shared<lumora::Bundle>(path));
    bundle_ = path;
  }

  // Starts the app: a view controller with the engine, showing the start page.
  void launch(const Value& settings = Value::object()) {
    quit();
    viewController_ = LMRViewController::create();
    for (const auto& item : settings.items()) viewController_->setSetting(item.key(), item.value());
    viewController_->setSetting("LumoraWebViewEngine", "LMRWKWebViewEngine");
    viewController_->setSetting("ErrorUrl", "error.html");
    viewController_->mapPluginName("localserver", "LMRWKWebViewEngine");
    // The navigation filter lets the pages of the local server load.
    viewController_->registerPluginWithClassName(std::make_shared<LMRIntentAndNavigationFilter>(),
                                                 "LMRIntentAndNavigationFilter");
    engine_ = LMRWKWebViewEngine::initWithFrame({0, 0, 400, 300});
    viewController_->setWebViewEngine(engine_);
    viewController_->registerPluginWithClassName(engine_, "LMRWKWebViewEngine");
    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    gtk_window_set_child(GTK_WINDOW(window_), engine_->webView()->widget());
    gtk_window_present(GTK_WINDOW(window_));
    engine_->loadRequest({*URL::fileURL(bundle_ + "/www/index.html")});
  }

  void quit() {
    if (window_) gtk_window_destroy(GTK_WINDOW(window_));
    window_ = nullptr;
    engine_.reset();
    viewController_.reset();
    lumora::dispatch::pumpPending();
  }

  bool waitForTitle(const std::string& title) {
    bool ok = lumora::dispatch::pumpUntil([&] { return engine_->webView()->title() == title; }, kTimeout);
    if (!ok) ADD_FAILURE() << "title is " << engine_->webView()->title().value_or("(none)") << ", not " << title;
    return ok;
  }

  Value evaluate(const std::string& script) {
    std::optional<Value> result;
    engine_->evaluateJavaScript(script, [&](Value value, std::optional<std::string>) { result = std::move(value); });
    EXPECT_TRUE(lumora::dispatch::pumpUntil([&] { return result.has_value(); }, kTimeout)) << script;
    return result.value_or(Value());
  }

  // Posts a message as the page's scripts do: "lumora" messages through the
  // bridge's event (its handler is out of the page's reach), others to their handler.
  void post(const std::string& handler, const Value& body) {
    if (handler == kLMRScriptMessageHandlerName) {
      evaluate(std::string("document.dispatchEvent(new CustomEvent('") + kLMRBridgeEventName +
               "', {detail: " + body.dump() + "})); 0");
      return;
    }
    evaluate("window.webkit.messageHandlers." + handler + ".postMessage(" + body.dump() + "); 0");
  }

  TempDir dir_;
  std::string bundle_;
  std::string snapshot_;
  std::shared_ptr<LMRViewController> viewController_;
  std::shared_ptr<LMRWKWebViewEngine> engine_;
  GtkWidget* window_ = nullptr;
  lumora::test::ScopedAppGlobals globals_;  // put back when the test ends
};

TEST_F(LocalServerApp, SnapshotSwitchPersistAndNewVersion) {
  install("1.0");
  launch();
  ASSERT_TRUE(waitForTitle("bundle 1.0"));
  EXPECT_EQ(engine_->URL()->absoluteString().rfind("tarva://localhost", 0), 0u);
  EXPECT_EQ(evaluate("window.WEBVIEW_SERVER_URL"), "tarva://localhost");
  EXPECT_EQ(evaluate("window.wkPluginLoaded === true"), true);

  // Script switches to the snapshot: served at once, not yet remembered.
  post("lumora", Value::array({"cb1", "LocalServer", "setServerBasePath", Value::array({snapshot_})}));
  ASSERT_TRUE(waitForTitle("snapshot"));
  EXPECT_EQ(engine_->basePath(), snapshot_);

  launch();
  ASSERT_TRUE(waitForTitle("bundle 1.0"));

  // Switched and persisted: the next launch of the same version serves it.
  post("lumora", Value::array({"cb2", "LocalServer", "setServerBasePath", Value::array({snapshot_})}));
  ASSERT_TRUE(waitForTitle("snapshot"));
  post("lumora", Value::array({"cb3", "LocalServer", "persistServerBasePath", Value::array()}));
  EXPECT_EQ(lumora::UserDefaults(dir_.file("prefs.plist")).stringForKey("serverBasePath"), "snap1");
  launch();
  ASSERT_TRUE(waitForTitle("snapshot"));

  // A new version of the application serves its bundle again and forgets the snapshot.
  install("2.0");
  launch();
  ASSERT_TRUE(waitForTitle("bundle 2.0"));
  EXPECT_EQ(lumora::UserDefaults(dir_.file("prefs.plist")).stringForKey("serverBasePath"), "");
}

TEST_F(LocalServerApp, RoutesMediaAndTheEscapeGuard) {
  install("1.0");
  launch();
  ASSERT_TRUE(waitForTitle("bundle 1.0"));
  // Each fetch reports "<n>: <status> <length>" in the title (n tells the answers apart).
  int fetches = 0;
  auto fetchStatus = [&](const std::string& path, const std::string& expected) {
    std::string n = std::to_string(++fetches);
    evaluate("fetch('" + path + "').then(r => r.arrayBuffer().then(b => { document.title = '" + n +
             ": ' + r.status + ' ' + b.byteLength; }), e => { document.title = '" + n + ": error ' + e; }); 0");
    EXPECT_TRUE(waitForTitle(n + ": " + expected)) << path;
  };
  fetchStatus("/some/route", "200 " + std::to_string(page("bundle 1.0").size()));
  fetchStatus("/media/clip.mp4", "200 300000");
  fetchStatus("/missing.css", "404 0");
  // dir/secret.txt, two folders up from www once "%2f" is decoded.
  fetchStatus("/..%2f..%2fsecret.txt", "404 0");
  // "/_app_file_" reaches the app's container and bundle, nothing else of the computer.
  fetchStatus("/_app_file_" + dir_.file("secret.txt"), "404 0");
  dir_.write("container/Documents/saved.txt", "saved");
  fetchStatus("/_app_file_" + dir_.file("container/Documents/saved.txt"), "200 5");
}

// The app's page under the local server reads the app's files through lmrfile: URLs.
TEST_F(LocalServerApp, FileSystemURLsReadTheAppsFiles) {
  install("1.0");
  dir_.write("container/Documents/note.txt", "hello");
  launch();
  ASSERT_TRUE(waitForTitle("bundle 1.0"));
  viewController_->mapPluginName("file", "LMRFile");
  ASSERT_TRUE(viewController_->getCommandInstance("file"));
  int fetches = 0;
  for (const auto& [url, expected] : {std::pair<std::string, std::string>{"lmrfile://localhost/persistent/note.txt", "200 5"},
                                      {"lmrfile://localhost/persistent/missing.txt", "404 0"}}) {
    std::string n = std::to_string(++fetches);
    evaluate("fetch('" + url + "').then(r => r.arrayBuffer().then(b => { document.title = '" + n +
             ": ' + r.status + ' ' + b.byteLength; }), e => { document.title = '" + n + ": error ' + e; }); 0");
    EXPECT_TRUE(waitForTitle(n + ": " + expected)) << url;
  }

  // A byte result comes apart from its callback here too, through this engine's
  // "lmrbytes" handler, and arrives exact.
  std::ifstream module(LUMORA_SOURCE_DIR "/js/lumora.js");
  evaluate(std::string(std::istreambuf_iterator<char>(module), std::istreambuf_iterator<char>()) + "; 0");
  evaluate(R"(var schemes = [], fetchURL = window.fetch;
    window.fetch = function (url) { schemes.push(String(url).split(':')[0]); return fetchURL.apply(this, arguments); };
    lumora.exec(function (b) {
      document.title = schemes + ' bytes: ' + (b instanceof ArrayBuffer ? new TextDecoder().decode(b) : JSON.stringify(b));
    }, function (e) { document.title = 'failed ' + JSON.stringify(e); },
    'file', 'readAsArrayBuffer', ['lmrfile://localhost/persistent/note.txt', 1, -1]); 0)");
  EXPECT_TRUE(waitForTitle("lmrbytes bytes: ello"));
  EXPECT_EQ(engine_->pageBytes()->count(), 0u);
}

TEST_F(LocalServerApp, FailedLoadShowsTheErrorPage) {
  install("1.0");
  launch();
  ASSERT_TRUE(waitForTitle("bundle 1.0"));
  lumora::LogCapture log;
  // No one serves this scheme: the load fails before any page arrives.
  engine_->loadRequest({*URL::parse("nosuchscheme://host/page")});
  ASSERT_TRUE(waitForTitle("error page"));
  auto url = engine_->URL();
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path(), bundle_ + "/www/error.html");
  ASSERT_TRUE(url->query());
  EXPECT_EQ(url->query()->rfind("error=Failed%20to%20load%20webpage%20with%20error:%20", 0), 0u) << *url->query();
  EXPECT_TRUE(log.containsSubstring("Failed to load webpage with error: "));
}

TEST_F(LocalServerApp, ReloadsWhenTheContentProcessEnds) {
  install("1.0");
  launch();
  ASSERT_TRUE(waitForTitle("bundle 1.0"));
  int loads = 0;
  int resets = 0;
  auto& center = lumora::NotificationCenter::defaultCenter();
  center.addObserver(this, LMRPageDidLoadNotification, nullptr, [&](const lumora::Notification&) { ++loads; });
  center.addObserver(this, LMRPluginResetNotification, nullptr, [&](const lumora::Notification&) { ++resets; });
  evaluate("window.marker = 1; 0");
  engine_->webView()->terminateWebContentProcess();
  EXPECT_TRUE(lumora::dispatch::pumpUntil([&] { return loads == 1; }, kTimeout));
  EXPECT_EQ(resets, 1);
  EXPECT_TRUE(waitForTitle("bundle 1.0"));
  EXPECT_EQ(evaluate("window.marker === undefined"), true);  // a new page
  center.removeObserver(this);
}

TEST_F(LocalServerApp, StopScrollMessage) {
  install("1.0");
  launch();
  ASSERT_TRUE(waitForTitle("bundle 1.0"));
  lumora::LogCapture log;
  post("stopScroll", Value());
  EXPECT_TRUE(waitForTitle("stopped"));
  EXPECT_TRUE(log.contains("LMRWKWebViewEngine: handleStopScroll"));
}

// Scrolling by the person and overscrolling follow "ScrollEnabled" (off by default
// in this engine) and "DisallowOverscroll" in the real page.
// The local server's pages and frames command plugins; a frame of another origin
// that the navigation filter lets load (a loopback server's page) does not.
TEST_F(LocalServerApp, FramesOfAnotherOriginDoNotReachThePlugins) {
  lumora::engine_test::HttpServer server;
  std::string origin = server.url("");
  // Each frame sends its command the way js/lumora.js does.
  auto sender = [](const std::string& command) {
    return std::string("<script>document.dispatchEvent(new CustomEvent('") + kLMRBridgeEventName +
           "', {detail: JSON.stringify(" + command + "), cancelable: true}));</script>";
  };
  server.pages["/widget.html"] =
      "<!doctype html><title>widget</title>" +
      sender("[null, 'LocalServer', 'setServerBasePath', [" + Value(snapshot_).dump() + "]]") +
      "<script>parent.postMessage('widget loaded', '*');</script>";
  install("1.0", "<allow-navigation href=\"" + origin + "/*\" />");
  std::ofstream(bundle_ + "/www/framed.html")
      << "<!doctype html><title>framed</title><script>window.heard = [];"
         " addEventListener('message', function (e) { heard.push(e.data); });</script>"
         "<iframe src='own.html'></iframe><iframe src='" +
             server.url("/widget.html") + "'></iframe>";
  std::ofstream(bundle_ + "/www/own.html")
      << "<!doctype html><title>own</title>" + sender("[null, 'LocalServer', 'persistServerBasePath', []]");
  launch();
  ASSERT_TRUE(waitForTitle("bundle 1.0"));
  lumora::LogCapture log;
  evaluate("location.href = 'tarva://localhost/framed.html'; 0");
  ASSERT_TRUE(waitForTitle("framed"));

  // The own frame's command ran; the other frame loaded and was refused, and its
  // command (a switch to the snapshot) did not run.
  ASSERT_TRUE(lumora::dispatch::pumpUntil(
      [&] {
        return lumora::UserDefaults::standard()->stringForKey("serverBasePath") == std::optional<std::string>("www");
      },
      kTimeout));
  ASSERT_TRUE(lumora::dispatch::pumpUntil([&] { return log.containsSubstring("Bridge: refused"); }, kTimeout));
  EXPECT_TRUE(
      log.contains("Bridge: refused a command from a frame of " + origin +
                   ": not the app's own origin; no plugin ran (<preference name=\"BridgeAllowedOrigins\" value=\"" +
                   origin + "\" /> would let it use the bridge)"));
  for (int i = 0; i < 200 && evaluate("heard.length") == Value(0); ++i) {
    lumora::dispatch::pumpUntil([] { return false; }, std::chrono::milliseconds(10));
  }
  EXPECT_EQ(evaluate("heard.join()"), Value("widget loaded"));
  EXPECT_EQ(engine_->webView()->title(), std::optional<std::string>("framed"));
  EXPECT_NE(engine_->basePath(), snapshot_);
}

TEST_F(LocalServerApp, ScrollingAndOverscrollFollowThePreferences) {
  struct Case {
    Value settings;
    const char* overflow;
    const char* overscroll;
  } cases[] = {
      {Value::object(), "hidden", "auto"},
      {{{"ScrollEnabled", "true"}}, "visible", "auto"},
      {{{"ScrollEnabled", "true"}, {"DisallowOverscroll", "true"}}, "visible", "none"},
  };
  install("1.0");
  for (const auto& c : cases) {
    launch(c.settings);
    ASSERT_TRUE(waitForTitle("bundle 1.0"));
    EXPECT_EQ(evaluate("getComputedStyle(document.documentElement).overflow"), c.overflow) << c.settings;
    EXPECT_EQ(evaluate("getComputedStyle(document.documentElement).overscrollBehavior"), c.overscroll) << c.settings;
  }
}

}  // namespace
