// `lumora run BUNDLE [options]`: starts an app bundle in a window.
#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "app/AppMain.h"
#include "app/LMRAppDelegate.h"
#include "bridge/LMRViewController.h"
#include "app/LumoraCommandLine.h"
#include "bridge/LMRPlugin.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/Device.h"
#include "platform/services/DeviceURLOpener.h"
#include "platform/services/Notifications.h"
#include "platform/services/PushService.h"
#include "platform/services/PushSimHandlers.h"
#include "platform/services/SimHandlers.h"
#include "platform/uikit/AlertController.h"
#include "platform/services/SimServer.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/gtk/GtkRenderer.h"
#include "platform/webkit/Console.h"

namespace fs = std::filesystem;

namespace lumora::cli {

int runRunCommand(int argc, char** argv);

namespace {

constexpr const char* kRunUsage =
    "usage: lumora run BUNDLE [--data-dir DIR] [--device PROFILE] [--quit-after SECONDS]\n"
    "                         [--screenshot FILE] [--no-phone] [--open-externally]\n"
    "                         [--notifications allow|deny|ask]\n";

// Set in the environment of the copy of `lumora run` started under Xvfb.
constexpr const char* kUnderXvfbVariable = "LUMORA_RUN_UNDER_XVFB";

struct RunOptions {
  std::string bundle;
  std::optional<std::string> dataDirectory;
  std::string device = "phone";
  std::optional<double> quitAfter;
  std::optional<std::string> screenshot;
  bool noPhone = false;
  bool openExternally = false;
  std::string notifications = "allow";  // how the person answers the notification permission question
};

int fail(const std::string& message) {
  std::fprintf(stderr, "lumora run: %s\n", message.c_str());
  return 1;
}

int usageError(const std::string& message) {
  std::fprintf(stderr, "lumora run: %s\n%s", message.c_str(), kRunUsage);
  return 2;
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
  if (!fs::is_regular_file(configPath, ec) || !readFile(configPath)) return "cannot read '" + configPath + "'";
  return std::nullopt;
}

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

int runRunCommand(int argc, char** argv) {
  // argv[0] is "run".
  RunOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* what) -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      (void)what;
      return std::string(argv[++i]);
    };
    if (arg == "--notifications") {
      auto v = value("--notifications");
      if (!v) return usageError("--notifications needs a value");
      if (*v != "allow" && *v != "deny" && *v != "ask") {
        return usageError("--notifications needs allow, deny or ask, not '" + *v + "'");
      }
      options.notifications = *v;
    } else if (arg == "--data-dir" || arg == "--device" || arg == "--quit-after" || arg == "--screenshot") {
      auto v = value(arg.c_str());
      if (!v) return usageError(arg + " needs a value");
      if (arg == "--data-dir") options.dataDirectory = *v;
      else if (arg == "--device") options.device = *v;
      else if (arg == "--screenshot") options.screenshot = *v;
      else {
        char* end = nullptr;
        double seconds = std::strtod(v->c_str(), &end);
        if (v->empty() || *end != '\0' || !(seconds >= 0) || seconds > 1e6) {
          return usageError("--quit-after needs a number of seconds, not '" + *v + "'");
        }
        options.quitAfter = seconds;
      }
    } else if (arg == "--no-phone") {
      options.noPhone = true;
    } else if (arg == "--open-externally") {
      options.openExternally = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kRunUsage, stdout);
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      return usageError("unknown option '" + arg + "'");
    } else if (options.bundle.empty()) {
      options.bundle = arg;
    } else {
      return usageError("only one app bundle can be run");
    }
  }
  if (options.bundle.empty()) return usageError("no app bundle given");
  auto profile = ui::Screen::profileNamed(options.device);
  if (!profile) {
    std::string names;
    for (const auto& n : ui::Screen::profileNames()) names += (names.empty() ? "" : ", ") + n;
    return usageError("unknown device profile '" + options.device + "' (known: " + names + ")");
  }
  if (auto problem = checkAppBundle(options.bundle)) return fail(*problem);

  if (!hasDisplay()) {
    if (std::getenv(kUnderXvfbVariable)) return fail("there is no display, not even under Xvfb");
    return reexecUnderXvfb(argc, argv);
  }

  std::error_code ec;
  const std::string bundlePath = fs::absolute(options.bundle, ec).lexically_normal().string();
  auto bundle = std::make_shared<Bundle>(bundlePath);
  Bundle::setMainBundle(bundle);
  const std::string identifier = bundle->bundleIdentifier();
  auto container = std::make_shared<AppContainer>(AppContainer::forBundle(identifier, options.dataDirectory));
  if (!container->createDirectories()) return fail("cannot make the app's data folder '" + container->root() + "'");
  AppContainer::setCurrent(container);
  UserDefaults::setStandard(std::make_shared<UserDefaults>(container->preferences() + "/" + identifier + ".plist"));

  ui::Screen::mainScreen().setProfile(*profile);
  Device& device = Device::current();
  device.setScreenProfile(options.device);
  if (options.noPhone) device.setPhoneAvailable(false);
  auto& app = ui::Application::sharedApplication();
  app.reset();
  app.setURLOpener(std::make_shared<DeviceURLOpener>(device, options.openExternally));
  setUpNotifications(app, options.notifications);

  if (!ui::GtkRenderer::initialize()) return fail("cannot open the display");

  // The page's console goes to standard output, native log lines to standard error.
  static std::mutex outputMutex;
  setConsoleSink([](std::string level, std::string text) {
    if (level != "info" && level != "warn" && level != "error") level = "log";
    std::string line = "[" + level + "] " + text + "\n";
    std::lock_guard lock(outputMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  });

  std::unique_ptr<ui::GtkRenderer> renderer;
  int status = 0;
  bool quitting = false;
  // Writes the screenshot (once the window is on screen) and ends the app.
  std::function<void(int)> quit = [&](int attemptsLeft) {
    quitting = true;
    if (options.screenshot) {
      if (renderer && !renderer->isReady() && attemptsLeft > 0) {
        dispatch::mainAfter(0.05, [&, attemptsLeft] { quit(attemptsLeft - 1); });
        return;
      }
      std::string error = "there is no window";
      if (!renderer || !renderer->screenshot(*options.screenshot, &error)) {
        std::fprintf(stderr, "lumora run: cannot write the screenshot '%s': %s\n", options.screenshot->c_str(),
                     error.c_str());
        status = 1;
      }
    }
    app.terminate();
  };
  auto quitOnce = [&] {
    if (!quitting) quit(100);
  };

  auto& center = NotificationCenter::defaultCenter();
  const int observerOwner = 0;
  if (options.quitAfter) {
    double seconds = *options.quitAfter;
    center.addObserver(&observerOwner, LMRPageDidLoadNotification, nullptr, [&, seconds](const Notification&) {
      center.removeObserver(&observerOwner);
      dispatch::mainAfter(seconds, quitOnce);
    });
  }
  auto onSignal = +[](gpointer data) -> gboolean {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_CONTINUE;
  };
  std::function<void()> signalQuit = quitOnce;
  guint sigint = g_unix_signal_add(SIGINT, onSignal, &signalQuit);
  guint sigterm = g_unix_signal_add(SIGTERM, onSignal, &signalQuit);

  // `lumora sim` reaches the app through its socket.
  SimServer simServer(identifier);
  if (auto problem = simServer.start()) {
    std::fprintf(stderr, "lumora run: lumora sim cannot reach this app: %s\n", problem->c_str());
  } else {
    addDeviceSimHandlers(simServer, device);
    SimApplicationHooks hooks;
    hooks.openURL = [&app](const URL& url, const std::string& source) -> std::optional<std::string> {
      Value openOptions = Value::object();
      if (!source.empty()) openOptions[ui::kOpenURLOptionsSourceApplicationKey] = source;
      if (app.receiveOpenURL(url, openOptions)) return std::nullopt;
      return std::string("the app did not take the URL");
    };
    hooks.changeState = [&app, &quitOnce](const std::string& state) -> std::optional<std::string> {
      if (state == "background") app.enterBackground();
      else if (state == "foreground") app.enterForeground();
      else if (state == "active") app.becomeActive();
      else if (state == "resign") app.resignActive();
      else if (state == "terminate") dispatch::mainAsync(quitOnce);
      else return "unknown state '" + state + "'";
      return std::nullopt;
    };
    hooks.memoryWarning = [&app] { app.memoryWarning(); };
    addApplicationSimHandlers(simServer, std::move(hooks));
    addPushSimHandlers(simServer);
  }

  char* appArgv[] = {argv[0], nullptr};
  LMRApplicationMain(1, appArgv, [&](ui::Application& application) {
    auto window = application.keyWindow();
    if (!window) {
      std::fprintf(stderr, "lumora run: the app made no window\n");
      status = 1;
      application.terminate();
      return;
    }
    renderer = std::make_unique<ui::GtkRenderer>(window);
    renderer->setCloseHandler(quitOnce);
    renderer->show();
    // Without a web view no page ever loads: the time then counts from the launch.
    auto delegate = std::dynamic_pointer_cast<LMRAppDelegate>(application.delegate());
    auto controller = delegate ? delegate->viewController() : nullptr;
    if (options.quitAfter && (!controller || !controller->webViewEngine())) {
      center.removeObserver(&observerOwner);
      dispatch::mainAfter(*options.quitAfter, quitOnce);
    }
  });

  simServer.stop();
  g_source_remove(sigint);
  g_source_remove(sigterm);
  center.removeObserver(&observerOwner);
  setConsoleSink(nullptr);
  renderer.reset();
  UserNotificationCenter::current().setAuthorizationAsker(nullptr);
  UserNotificationCenter::current().reset();
  app.reset();
  std::fflush(stdout);
  return status;
}

}  // namespace lumora::cli
