// A Firebase app for native tests: an app bundle on disk (Info.plist, optional
// GoogleService-Info.plist, pn-actions.json and strings), the process-wide Firebase
// state reset, a view controller with a recording engine, and an application whose
// delegate runs the Firebase launch hook around a launch that starts the plugin.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bridge/LMRCommandQueue.h"
#include "bridge/LMRViewController.h"
#include "platform/firebase/Auth.h"
#include "platform/firebase/FirebaseApp.h"
#include "platform/firebase/Messaging.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/services/Notifications.h"
#include "platform/services/PushService.h"
#include "platform/uikit/Application.h"
#include "plugins/firebase/FirebasePlugin.h"
#include "plugins/firebase/FirebasePluginAppDelegate.h"
#include "plugins/firebase/FirebasePluginMessageReceiver.h"
#include "support/RecordingEngine.h"
#include "support/TempDir.h"

namespace firebasetest {

using lumora::Value;

// One answer the plugin sent to script.
struct Answer {
  std::string callbackId;
  unsigned status = 0;
  Value message;
  bool keep = false;
};

// The application delegate of the tests: the Firebase hook around a launch that
// makes the view controller and starts the plugin, as the app's own launch does.
class TestAppDelegate : public lumora::ui::ApplicationDelegate {
 public:
  std::function<void()> ownLaunch;
  std::shared_ptr<FirebasePluginAppDelegate> firebase = std::make_shared<FirebasePluginAppDelegate>();
  bool didFinishLaunchingWithOptions(lumora::ui::Application& app, const Value& options) override {
    return firebase->didFinishLaunchingWithOptions(app, options, [this] {
      if (ownLaunch) ownLaunch();
      return true;
    });
  }
  void applicationDidBecomeActive(lumora::ui::Application& app) override { firebase->applicationDidBecomeActive(app); }
  void applicationDidEnterBackground(lumora::ui::Application& app) override {
    firebase->applicationDidEnterBackground(app);
  }
  void didRegisterForRemoteNotificationsWithDeviceToken(lumora::ui::Application& app,
                                                        const std::vector<std::uint8_t>& token) override {
    firebase->didRegisterForRemoteNotificationsWithDeviceToken(app, token);
  }
  void didFailToRegisterForRemoteNotificationsWithError(lumora::ui::Application& app,
                                                        const std::string& error) override {
    firebase->didFailToRegisterForRemoteNotificationsWithError(app, error);
  }
  void didReceiveRemoteNotification(lumora::ui::Application& app, const Value& userInfo,
                                    std::function<void(lumora::ui::BackgroundFetchResult)> completion) override {
    if (!firebase->didReceiveRemoteNotification(app, userInfo, completion)) {
      completion(lumora::ui::BackgroundFetchResult::NoData);
    }
  }
};

class FirebaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetAll();
    messaging = std::make_shared<lumora::firebase::LocalMessaging>(dir.file("container/messaging.json"));
    lumora::firebase::Messaging::setMessaging(messaging);
    defaults = std::make_shared<lumora::UserDefaults>(dir.file("defaults.plist"));
    lumora::UserDefaults::setStandard(defaults);
    info["CFBundleIdentifier"] = "org.lumora.firebase";
  }
  void TearDown() override {
    lumora::dispatch::pumpPending();
    resetAll();
    lumora::firebase::Messaging::setMessaging(nullptr);
  }

  static void resetAll() {
    FirebasePlugin::resetForTesting();
    FirebasePluginAppDelegate::resetForTesting();
    FirebasePluginMessageReceiverManager::removeAllForTesting();
    lumora::UserNotificationCenter::current().reset();
    lumora::PushService::current().reset();
    lumora::ui::Application::sharedApplication().reset();
    lumora::firebase::FirebaseApp::resetForTesting();
    lumora::firebase::Auth::setAuth(nullptr);
  }

  // Writes the bundle: Info.plist from `info`, GoogleService-Info.plist from
  // `googlePlist` unless it is null, and the other files given.
  void writeBundle() {
    for (const auto& [name, text] : files) dir.write("App.bundle/" + name, text);
    dir.write("App.bundle/Info.plist", lumora::propertyListXml(info).value());
    if (!googlePlist.is_null()) {
      dir.write("App.bundle/GoogleService-Info.plist", lumora::propertyListXml(googlePlist).value());
    } else {
      std::filesystem::remove(dir.file("App.bundle/GoogleService-Info.plist"));
    }
    lumora::Bundle::setMainBundle(std::make_shared<lumora::Bundle>(dir.file("App.bundle")));
  }

  // The plugin alone, started through the view controller as a start-up plugin is.
  std::shared_ptr<FirebasePlugin> startPlugin() {
    writeBundle();
    controller = LMRViewController::create();
    engine = std::make_shared<lumora::test::RecordingEngine>();
    controller->setWebViewEngine(engine);
    controller->mapPluginName("FirebasePlugin", "FirebasePlugin");
    plugin = std::dynamic_pointer_cast<FirebasePlugin>(controller->getCommandInstance("FirebasePlugin"));
    return plugin;
  }

  // The whole app: the launch hook around the plugin's start, then active.
  void launch(bool becomeActive = true) {
    writeBundle();
    appDelegate = std::make_shared<TestAppDelegate>();
    appDelegate->ownLaunch = [this] { startPlugin(); };
    auto& app = lumora::ui::Application::sharedApplication();
    lumora::PushService::current().install(app);
    if (becomeActive) {
      app.launch(appDelegate);
    } else {
      app.setDelegate(appDelegate);
      appDelegate->didFinishLaunchingWithOptions(app, Value::object());
    }
    settle();
  }

  // Turns the main loop until nothing more is ready (completions hop through it).
  void settle() {
    for (int i = 0; i < 5; ++i) lumora::dispatch::pumpPending();
  }

  void allowNotifications() {
    bool done = false;
    lumora::UserNotificationCenter::current().requestAuthorization(
        lumora::AuthorizationOption::Alert | lumora::AuthorizationOption::Badge | lumora::AuthorizationOption::Sound,
        [&](bool, std::optional<std::string>) { done = true; });
    lumora::dispatch::pumpUntil([&] { return done; });
  }

  // Runs an action through the command queue.
  void run(const std::string& action, Value arguments = Value::array(), const std::string& callbackId = "Firebase1") {
    ASSERT_TRUE(plugin) << "start the plugin first";
    ASSERT_TRUE(controller->commandQueue()->execute(
        LMRInvokedUrlCommand(std::move(arguments), callbackId, "FirebasePlugin", action)));
  }

  // Every answer evaluated so far, in order.
  std::vector<Answer> answers() const {
    std::vector<Answer> list;
    if (!engine) return list;
    for (const auto& script : engine->scripts()) {
      if (auto answer = parseAnswer(script)) list.push_back(std::move(*answer));
    }
    return list;
  }
  // Reads "...nativeCallback('<id>',<status>,<message JSON>,<0|1>, 0)" at the end of a script.
  static std::optional<Answer> parseAnswer(const std::string& script) {
    static const std::string head = "nativeCallback('";
    auto start = script.find(head);
    if (start == std::string::npos) return std::nullopt;
    auto idStart = start + head.size();
    auto idEnd = script.find('\'', idStart);
    if (idEnd == std::string::npos || script.compare(idEnd, 2, "',") != 0) return std::nullopt;
    auto statusStart = idEnd + 2, statusEnd = statusStart;
    while (statusEnd < script.size() && script[statusEnd] >= '0' && script[statusEnd] <= '9') ++statusEnd;
    if (statusEnd == statusStart || statusEnd >= script.size() || script[statusEnd] != ',') return std::nullopt;
    static const std::string tailKeep = ",1, 0)", tailDrop = ",0, 0)";
    auto messageStart = statusEnd + 1;
    if (script.size() < messageStart + tailKeep.size()) return std::nullopt;
    auto tailStart = script.size() - tailKeep.size();
    bool keep = script.compare(tailStart, tailKeep.size(), tailKeep) == 0;
    if (!keep && script.compare(tailStart, tailDrop.size(), tailDrop) != 0) return std::nullopt;
    return Answer{script.substr(idStart, idEnd - idStart),
                  static_cast<unsigned>(std::stoul(script.substr(statusStart, statusEnd - statusStart))),
                  lumora::parseJson(script.substr(messageStart, tailStart - messageStart))
                      .value_or(Value("<unparsable>")),
                  keep};
  }
  std::vector<Answer> answersTo(const std::string& callbackId) const {
    std::vector<Answer> list;
    for (auto& a : answers()) {
      if (a.callbackId == callbackId) list.push_back(a);
    }
    return list;
  }
  // Waits until `callbackId` has at least `count` answers.
  std::vector<Answer> waitForAnswers(const std::string& callbackId, std::size_t count = 1) {
    lumora::dispatch::pumpUntil([&] { return answersTo(callbackId).size() >= count; }, std::chrono::seconds(5));
    return answersTo(callbackId);
  }
  // The scripts evaluated that are not answers, as the plugin gave them.
  std::vector<std::string> otherScripts() const {
    static const std::string head = "nativeEvalAndFetch(function(){", tail = "})}catch(e)";
    std::vector<std::string> list;
    if (!engine) return list;
    for (const auto& script : engine->scripts()) {
      if (script.find("nativeCallback(") != std::string::npos) continue;
      auto start = script.find(head);
      auto end = script.rfind(tail);
      if (start == std::string::npos || end == std::string::npos) {
        list.push_back(script);
      } else {
        list.push_back(script.substr(start + head.size(), end - start - head.size()));
      }
    }
    return list;
  }
  // The messages delivered to the onMessageReceived callback "Messages".
  std::vector<Value> messages() const {
    std::vector<Value> list;
    for (auto& a : answersTo("Messages")) list.push_back(a.message);
    return list;
  }

  lumora::test::TempDir dir;
  lumora::test::ScopedAppGlobals globals;
  Value info = Value::object();
  Value googlePlist = nullptr;
  std::vector<std::pair<std::string, std::string>> files;
  std::shared_ptr<lumora::UserDefaults> defaults;
  std::shared_ptr<lumora::firebase::LocalMessaging> messaging;
  std::shared_ptr<LMRViewController> controller;
  std::shared_ptr<lumora::test::RecordingEngine> engine;
  std::shared_ptr<FirebasePlugin> plugin;
  std::shared_ptr<TestAppDelegate> appDelegate;
};

}  // namespace firebasetest
