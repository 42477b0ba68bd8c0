// `lumora run BUNDLE [options]`: starts an app bundle in a window. The command
// runs in phases: read the options, start again under Xvfb when there is no
// display, install the app's objects for the length of an app session, then run
// the application loop until the quit controller ends it.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "app/AppMain.h"
#include "app/AppSession.h"
#include "app/BundleWatcher.h"
#include "app/LMRAppDelegate.h"
#include "app/LumoraCommandLine.h"
#include "app/MainViewController.h"
#include "app/QuitController.h"
#include "app/RunOptions.h"
#include "bridge/LMRConfigFile.h"
#include "bridge/LMRConfigParser.h"
#include "bridge/LMRViewController.h"
#include "bridge/LMRWebViewEngineProtocol.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/uikit/Device.h"
#include "platform/services/DeviceURLOpener.h"
#include "platform/services/Notifications.h"
#include "platform/services/PhotoLibrary.h"
#include "platform/sim/PhotoSimHandlers.h"
#include "platform/services/PushService.h"
#include "platform/sim/AuthSimHandlers.h"
#include "platform/services/DesktopNotifications.h"
#include "platform/sim/FirestoreSimHandlers.h"
#include "platform/sim/PushSimHandlers.h"
#include "platform/sim/ServicesSimHandlers.h"
#include "platform/sim/SimHandlers.h"
#include "platform/sim/SimServer.h"
#include "platform/uikit/AlertController.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/gtk/GtkRenderer.h"
#include "platform/webkit/Automation.h"
#include "platform/webkit/Console.h"
#include "platform/webkit/WebView.h"

namespace fs = std::filesystem;

namespace lumora::cli {

int runRunCommand(int argc, char** argv);

namespace {

// Set in the environment of the copy of `lumora run` started under Xvfb.
constexpr const char* kUnderXvfbVariable = "LUMORA_RUN_UNDER_XVFB";

int fail(const std::string& message) {
  std::fprintf(stderr, "lumora run: %s\n", message.c_str());
  return 1;
}

bool hasDisplay() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// Starts this same command again under `xvfb-run -a`; returns only on failure.
int reexecUnderXvfb(int argc, char** argv) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("there is no display, and the program's own path cannot be found to start it under Xvfb");
  setenv(kUnderXvfbVariable, "1", 1);
  std::vector<std::string> args = {"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", self.string(), "run"};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  execvp("xvfb-run", raw.data());
  return fail(std::string("there is no display, and xvfb-run could not be started: ") + std::strerror(errno));
}

}  // namespace

std::optional<std::string> checkAppBundle(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return "no app bundle at '" + path + "'";
  if (!fs::is_directory(path, ec)) return "'" + path + "' is not an app bundle folder";
  const std::string infoPath = (fs::path(path) / "Info.plist").string();
  const std::string configPath = (fs::path(path) / "config.xml").string();
  if (!fs::exists(infoPath, ec)) return "the app bundle '" + path + "' has no Info.plist";
  auto infoBytes = readFile(infoPath);
  if (!infoBytes) return "cannot read '" + infoPath + "'";
  auto info = parsePropertyList(*infoBytes);
  if (!info || !info->is_object()) return "'" + infoPath + "' is not a property list dictionary";
  auto id = info->find("CFBundleIdentifier");
  if (id == info->end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
    return "'" + infoPath + "' has no CFBundleIdentifier";
  }
  if (!fs::exists(configPath, ec)) return "the app bundle '" + path + "' has no config.xml";
  auto parser = LMRXMLParser::parserWithContentsOfFile(configPath);  // regular files only
  if (!parser) return "cannot read '" + configPath + "'";
  LMRConfigParser config;
  if (!parser->parse(config)) {
    const auto& error = parser->parserError();
    if (!error) return "'" + configPath + "' is not well-formed XML";
    return fmt::format("'{}' is not well-formed XML: {} (line {}, column {})", configPath, error->description,
                       error->line, error->column);
  }
  // The start page: <content src>, else index.html, in www/ (a URL elsewhere is not checked).
  std::string page = config.startPage().value_or("index.html");
  if (page.empty()) page = "index.html";
  if (page.find("://") == std::string::npos) {
    std::string file = page.substr(0, page.find_first_of("?#"));
    const std::string pagePath = (fs::path(path) / "www").string() + "/" + file;
    if (file.empty() || !fs::is_regular_file(pagePath, ec)) {
      return "the start page '" + page + "' is not in the app bundle (no file '" + pagePath + "')";
    }
  }
  return std::nullopt;
}

namespace {

// The page's console goes to standard output, native log lines to standard error;
// the console is quiet again when the guard goes away.
class ConsoleToStandardOutput {
 public:
  ConsoleToStandardOutput() {
    setConsoleSink([](std::string level, std::string text) {
      static std::mutex outputMutex;
      if (level != "info" && level != "warn" && level != "error") level = "log";
      std::string line = "[" + level + "] " + text + "\n";
      std::lock_guard lock(outputMutex);
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    });
  }
  ~ConsoleToStandardOutput() { setConsoleSink(nullptr); }
  ConsoleToStandardOutput(const ConsoleToStandardOutput&) = delete;
  ConsoleToStandardOutput& operator=(const ConsoleToStandardOutput&) = delete;
};

// Pushes and notifications of the simulated device: registration through the push
// service, and the person's answer to the permission question (with "ask", a dialog
// in the app's window, which `lumora sim notifications answer` can also answer).
void setUpNotifications(ui::Application& app, const std::string& answer) {
  PushService::current().install(app);
  auto& center = UserNotificationCenter::current();
  center.reset();
  center.setAuthorizationAnswer(answer == "deny"  ? AuthorizationAnswer::Deny
                                : answer == "ask" ? AuthorizationAnswer::Ask
                                                  : AuthorizationAnswer::Allow);
  center.setPresenter(DesktopNotificationPresenter::create());
  if (answer != "ask") return;
  static std::weak_ptr<ui::AlertController> question;
  center.setAuthorizationAsker(
      [&app](unsigned) {
        auto window = app.keyWindow();
        auto presenter = window ? window->rootViewController() : nullptr;
        while (presenter && presenter->presentedViewController()) presenter = presenter->presentedViewController();
        if (!presenter) return;
        std::string name = Bundle::mainBundle() ? stringOr(Bundle::mainBundle()->infoDictionary(), "CFBundleDisplayName",
                                                           stringOr(Bundle::mainBundle()->infoDictionary(), "CFBundleName", "The app"))
                                                : std::string("The app");
        auto alert = ui::AlertController::create(
            "\u201C" + name + "\u201D Would Like to Send You Notifications",
            std::string("Notifications may include alerts, sounds and icon badges."));
        alert->addAction(ui::AlertAction::create("Don\u2019t Allow", ui::AlertActionStyle::Cancel, [](ui::AlertAction&) {
          UserNotificationCenter::current().answerAuthorization(false);
        }));
        alert->addAction(ui::AlertAction::create("Allow", ui::AlertActionStyle::Default, [](ui::AlertAction&) {
          UserNotificationCenter::current().answerAuthorization(true);
        }));
        question = alert;
        presenter->presentViewController(alert, true);
      },
      [] {
        auto alert = question.lock();
        if (alert && alert->presentingViewController()) alert->dismissViewController(true);
      });
}

// `lumora sim` reaches the app through its socket.
void serveSimCommands(SimServer& server, Device& device, ui::Application& app, QuitController& quit) {
  if (auto problem = server.start()) {
    std::fprintf(stderr, "lumora run: lumora sim cannot reach this app: %s\n", problem->c_str());
    return;
  }
  addDeviceSimHandlers(server, device);
  SimApplicationHooks hooks;
  hooks.openURL = [&app](const URL& url, const std::string& source) -> std::optional<std::string> {
    Value openOptions = Value::object();
    if (!source.empty()) openOptions[ui::kOpenURLOptionsSourceApplicationKey] = source;
    if (app.receiveOpenURL(url, openOptions)) return std::nullopt;
    return std::string("the app did not take the URL");
  };
  hooks.changeState = [&app, &quit](const std::string& state) -> std::optional<std::string> {
    if (state == "background") app.enterBackground();
    else if (state == "foreground") app.enterForeground();
    else if (state == "active") app.becomeActive();
    else if (state == "resign") app.resignActive();
    else if (state == "terminate") quit.quitLater();
    else return "unknown state '" + state + "'";
    return std::nullopt;
  };
  hooks.memoryWarning = [&app] { app.memoryWarning(); };
  addApplicationSimHandlers(server, std::move(hooks));
  addPushSimHandlers(server);
  addPhotoSimHandlers(server);
  addAuthSimHandlers(server);
  addFirestoreSimHandlers(server);
  addServicesSimHandlers(server);
}

// What --watch does with a change: a change in www/ reloads the page (the plugins and
// what the app holds stay, as with any reload); a change to config.xml replaces the
// view controller with a new one, which reads the configuration again.
void applyBundleChange(ui::Application& app, const BundleChange& change) {
  auto delegate = std::dynamic_pointer_cast<LMRAppDelegate>(app.delegate());
  if (!delegate) return;
  if (change.config) {
    auto controller = MainViewController::create<MainViewController>();
    delegate->setViewController(controller);
    if (auto window = delegate->window()) window->setRootViewController(controller);
    return;
  }
  auto controller = delegate->viewController();
  auto engine = controller ? controller->webViewEngine() : nullptr;
  if (!engine) return;
  if (auto webView = std::dynamic_pointer_cast<webkit::WebView>(engine->engineWebView())) {
    webView->reload();
  } else {
    engine->evaluateJavaScript("location.reload()", {});
  }
}

// The app's web view, if it shows one.
std::shared_ptr<webkit::WebView> appWebView(ui::Application& app) {
  auto delegate = std::dynamic_pointer_cast<LMRAppDelegate>(app.delegate());
  auto controller = delegate ? delegate->viewController() : nullptr;
  auto engine = controller ? controller->webViewEngine() : nullptr;
  return engine ? std::dynamic_pointer_cast<webkit::WebView>(engine->engineWebView()) : nullptr;
}

// Under a WebDriver service (--automation): the app's web context allows automation,
// the session gets the app's own web view, and the app quits when the client closes
// that web view or the session ends. Call before the app makes its web view.
void startAutomation(ui::Application& app, QuitController& quit) {
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  if (!server || !*server) {
    std::fprintf(stderr,
                 "lumora run: --automation: no WebDriver service started this app (WEBKIT_INSPECTOR_SERVER is not "
                 "set), so no session will come\n");
  }
  webkit::Automation::BrowserInfo info{"lumora"};
  std::sscanf(LUMORA_VERSION, "%u.%u.%u", &info.major, &info.minor, &info.micro);
  webkit::Automation::start(info, [&app]() -> WebKitWebView* {
    auto webView = appWebView(app);
    return webView && webView->hasWidget() ? webView->webKitWebView() : nullptr;
  });
  webkit::Automation::setSessionStartedHandler(
      [] { std::fprintf(stderr, "lumora run: a WebDriver session drives the app\n"); });
  // At once: WebKit answers the client when this returns, and the service may then
  // end the program without waiting.
  webkit::Automation::setEndHandler([&quit] { quit.quit(); });
}

// Runs the app of a checked bundle on a display until it quits; returns the exit status.
int runApp(const RunOptions& options, char* programName) {
  std::error_code ec;
  const std::string bundlePath = fs::absolute(options.bundle, ec).lexically_normal().string();
  std::optional<std::string> photos;
  if (options.photos) {
    photos = fs::absolute(*options.photos, ec).lexically_normal().string();
    if (!fs::is_directory(*photos, ec)) return fail("no photo library folder at '" + *options.photos + "'");
  }
  AppSession session;
  if (auto problem = session.installBundle(bundlePath, options.dataDirectory)) return fail(*problem);
  session.freshDevice(options.device);
  Device& device = Device::current();
  if (options.noPhone) device.setPhoneAvailable(false);
  device.setDesktopWebView(options.desktopWebView);
  auto& app = session.freshApplication();
  app.setURLOpener(std::make_shared<DeviceURLOpener>(device, options.openExternally));
  setUpNotifications(app, options.notifications);
  // The photo library: the folder asked for, or an empty one in the app container.
  PhotoLibrary::current().reset();
  if (photos) PhotoLibrary::current().setFolder(*photos);

  // A screenshot is taken in the phone's pixels: with one asked for, the window is drawn at
  // the profile's scale (X11 takes it from GDK_SCALE when the display opens; a scale the
  // person set stays), so the page is rendered at that scale rather than enlarged
  // afterwards. On a desktop the window is then that many times larger; runs that take
  // pictures are mostly headless.
  const bool drawAtProfileScale =
      options.screenshot && !options.desktopWebView && !std::getenv("GDK_SCALE") && ui::Screen::mainScreen().scale() > 1;
  if (drawAtProfileScale) {
    ::setenv("GDK_SCALE", std::to_string(std::lround(ui::Screen::mainScreen().scale())).c_str(), 1);
  }
  const bool displayOpened = ui::GtkRenderer::initialize();
  if (drawAtProfileScale) ::unsetenv("GDK_SCALE");  // not for the programs the app starts
  if (!displayOpened) return fail("cannot open the display");
  ConsoleToStandardOutput console;
  webkit::WebView::setAllInspectable(options.inspect != RunOptions::Inspect::Off);

  QuitController quit(app, options.screenshot);
  if (options.quitAfter) quit.quitAfterFirstPageLoad(*options.quitAfter);
  SimServer simServer(Bundle::mainBundle()->bundleIdentifier());
  serveSimCommands(simServer, device, app, quit);
  if (options.automation) startAutomation(app, quit);

  std::unique_ptr<ui::GtkRenderer> renderer;
  std::unique_ptr<BundleWatcher> watcher;
  int status = 0;
  char* appArgv[] = {programName, nullptr};
  LMRApplicationMain(1, appArgv, [&](ui::Application& application) {
    auto window = application.keyWindow();
    if (!window) {
      std::fprintf(stderr, "lumora run: the app made no window\n");
      status = 1;
      application.terminate();
      return;
    }
    renderer = std::make_unique<ui::GtkRenderer>(window);
    renderer->setCloseHandler([&quit] { quit.quit(); });
    renderer->show();
    quit.setRenderer(renderer.get());
    // Without a web view no page ever loads: the time then counts from the launch.
    auto delegate = std::dynamic_pointer_cast<LMRAppDelegate>(application.delegate());
    auto controller = delegate ? delegate->viewController() : nullptr;
    if (options.quitAfter && (!controller || !controller->webViewEngine())) quit.quitAfter(*options.quitAfter);
    if (options.inspect == RunOptions::Inspect::Open && controller && controller->webViewEngine()) {
      if (auto webView = std::dynamic_pointer_cast<webkit::WebView>(controller->webViewEngine()->engineWebView())) {
        webView->showInspector();
      }
    }
    if (options.watch) {
      watcher = std::make_unique<BundleWatcher>(bundlePath, [&application](const BundleChange& change) {
        std::fprintf(stderr, "lumora run: %s\n", describeBundleChange(change).c_str());
        applyBundleChange(application, change);
      });
      if (auto problem = watcher->start()) {
        std::fprintf(stderr, "lumora run: --watch: %s\n", problem->c_str());
        watcher.reset();
      }
    }
  });
  watcher.reset();
  webkit::WebView::setAllInspectable(false);
  webkit::Automation::stop();

  simServer.stop();
  quit.setRenderer(nullptr);
  renderer.reset();
  UserNotificationCenter::current().setAuthorizationAsker(nullptr);
  UserNotificationCenter::current().setPresenter(nullptr);
  UserNotificationCenter::current().reset();
  PhotoLibrary::current().reset();
  session.end();
  std::fflush(stdout);
  return status != 0 ? status : quit.status();
}

}  // namespace

int runRunCommand(int argc, char** argv) {
  // argv[0] is "run".
  RunOptionsParse parsed = parseRunOptions(argc, argv);
  if (!parsed.options) return parsed.status;
  const RunOptions& options = *parsed.options;
  if (auto problem = checkAppBundle(options.bundle)) return fail(*problem);
  std::error_code ec;
  if (options.photos && !fs::is_directory(*options.photos, ec)) {
    return fail("no photo library folder at '" + *options.photos + "'");
  }

  if (!hasDisplay()) {
    if (std::getenv(kUnderXvfbVariable)) return fail("there is no display, not even under Xvfb");
    return reexecUnderXvfb(argc, argv);
  }
  return runApp(options, argv[0]);
}

}  // namespace lumora::cli
