// The launch and notification hook: content-available, receipt, foreground
// re-posting, presentation, response, life-cycle events and the authentication
// listeners.
#include <gtest/gtest.h>

#include "test_firebase_fixture.h"

namespace firebasetest {
namespace {

using lumora::PresentationOption::Alert;
using lumora::PresentationOption::Badge;
using lumora::PresentationOption::Sound;

// Follows a push message from the system to script through the hook's receipt, presentation and
// tap handling, and through its re-posting as a local notification. Where script is involved, a
// callback with the id Messages is registered after launch, and what arrives there is compared
// with the payload plus the keys the hook sets, messageType and tap. App, notification centre and
// plugin are process-wide, so tables that launch anew for each row reset them first. Life-cycle
// and authentication events are read from the scripts evaluated for the page object.
TEST(FirebaseContentAvailable, EitherKeyHoldingTheNumberOneMarksThePayload) {
  // The key counts only inside aps and only as the number 1; the text "1" and the number 2 do not.
  // There are two spellings, one with quotes as part of the key, and either is enough even when
  // the other holds 0. A null payload gives false.
  struct Case {
    Value payload;
    bool expected;
  } cases[] = {
      {nullptr, false},
      {Value::object(), false},
      {{{"aps", Value::object()}}, false},
      {{{"aps", {{"content-available", 1}}}}, true},
      {{{"aps", {{"'content-available'", 1}}}}, true},
      {{{"aps", {{"content-available", 0}}}}, false},
      {{{"aps", {{"content-available", "1"}}}}, false},
      {{{"aps", {{"content-available", 2}}}}, false},
      {{{"aps", {{"'content-available'", 1}, {"content-available", 0}}}}, true},
      {{{"aps", {{"'content-available'", 0}, {"content-available", 1}}}}, true},
      {{{"content-available", 1}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    EXPECT_EQ(FirebasePluginAppDelegate::isContentAvailable(c.payload), c.expected);
  }
}

TEST_F(FirebaseTest, ReceiptMarksTheMessageTypeAndTapAndDecidesWhetherScriptSeesIt) {
  const Value alert = {{"title", "T"}, {"body", "B"}};
  // An alert in aps makes the message a notification, anything else is data. For a notification
  // the hook owns tap: a value sent along is dropped in the foreground, and "background" is set in
  // the background unless the payload is content-available. Data keeps the tap it came with.
  // Content-available data in the foreground is the one kind that script does not get.
  struct Case {
    const char* name;
    Value payload;
    bool background;
    std::optional<Value> expected;  // what script gets, nothing when receipt passes nothing on
  } cases[] = {
      {"notification, foreground", {{"aps", {{"alert", alert}}}, {"tap", "x"}}, false,
       Value{{"aps", {{"alert", alert}}}, {"messageType", "notification"}}},
      {"notification, background", {{"aps", {{"alert", alert}}}}, true,
       Value{{"aps", {{"alert", alert}}}, {"messageType", "notification"}, {"tap", "background"}}},
      {"notification, content-available, background", {{"aps", {{"alert", alert}, {"content-available", 1}}}}, true,
       Value{{"aps", {{"alert", alert}, {"content-available", 1}}}, {"messageType", "notification"}}},
      {"data, foreground", {{"k", "v"}}, false, Value{{"k", "v"}, {"messageType", "data"}}},
      {"data, background", {{"k", "v"}, {"tap", "kept"}}, true,
       Value{{"k", "v"}, {"tap", "kept"}, {"messageType", "data"}}},
      {"data, content-available, foreground", {{"aps", {{"content-available", 1}}}}, false, std::nullopt},
      {"data, content-available, background", {{"aps", {{"content-available", 1}}}}, true,
       Value{{"aps", {{"content-available", 1}}}, {"messageType", "data"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetAll();
    // Has to be set before the launch, which writes the bundle's Info.plist from it.
    info["FIREBASE_MESSAGING_IMMEDIATE_PAYLOAD_DELIVERY"] = true;  // background messages reach script at once
    launch();
    run("onMessageReceived", Value::array(), "Messages");
    auto& app = lumora::ui::Application::sharedApplication();
    if (c.background) app.enterBackground();
    std::optional<lumora::ui::BackgroundFetchResult> fetch;
    // The messaging client is made once per test and not per row, so its count runs on and only
    // the difference can be checked.
    const auto seenBefore = messaging->receivedMessageCount();
    app.receiveRemoteNotification(c.payload, [&](lumora::ui::BackgroundFetchResult r) { fetch = r; });
    settle();
    // Holds for the row without a script message too: the payload was taken and counted, it just
    // was not passed on.
    EXPECT_EQ(fetch, lumora::ui::BackgroundFetchResult::NewData);
    EXPECT_EQ(messaging->receivedMessageCount(), seenBefore + 1);
    if (c.expected) {
      // The whole list is compared, so a message delivered twice fails as well.
      EXPECT_EQ(messages(), std::vector<Value>{*c.expected});
    } else {
      EXPECT_TRUE(messages().empty());
    }
  }
}

TEST_F(FirebaseTest, WithMessagingDisabledReceiptTakesNothing) {
  googlePlist = {{"KESTREL_IOS_FCM_ENABLED", "false"}};
  launch();
  run("onMessageReceived", Value::array(), "Messages");
  std::optional<lumora::ui::BackgroundFetchResult> fetch;
  // The hook declines the message by returning false, and TestAppDelegate then answers NoData in
  // its place. With messaging enabled the same payload would reach script as data.
  lumora::ui::Application::sharedApplication().receiveRemoteNotification(
      {{"k", "v"}}, [&](lumora::ui::BackgroundFetchResult r) { fetch = r; });
  settle();
  EXPECT_EQ(fetch, lumora::ui::BackgroundFetchResult::NoData);
  EXPECT_TRUE(messages().empty());
  EXPECT_FALSE(messaging->isAutoInitEnabled());
}

TEST_F(FirebaseTest, ForegroundMessagesAreRepostedWithTheirOverrides) {
  const Value apsAlert = {{"alert", {{"title", "Aps title"}, {"body", "Aps body"}}}, {"sound", "bell"}, {"badge", 3}};
  struct Case {
    const char* name;
    Value message;
    // title, body, content sound and the aps dictionary of the re-posted notification; nothing: none posted
    std::optional<std::tuple<std::string, std::string, std::string, Value>> expected;
  } cases[] = {
      {"aps values", {{"notification_foreground", "true"}, {"aps", apsAlert}},
       std::tuple{"Aps title", "Aps body", "bell",
                  Value{{"alert", {{"title", "Aps title"}, {"body", "Aps body"}}}, {"sound", "bell"}, {"badge", 3}}}},
      {"overrides",
       {{"notification_foreground", "true"},
        {"aps", apsAlert},
        {"notification_title", "T2"},
        {"notification_body", "B2"},
        {"notification_ios_sound", "default"},
        {"notification_ios_badge", 9}},
       std::tuple{"T2", "B2", "default",
                  Value{{"alert", {{"title", "T2"}, {"body", "B2"}}}, {"sound", "default"}, {"badge", 9}}}},
      {"overrides only, alert not a dictionary",
       {{"notification_foreground", "true"},
        {"aps", {{"alert", "text"}, {"sound", "ignored"}}},
        {"notification_title", "T"},
        {"notification_body", "B"}},
       std::tuple{"T", "B", "default", Value{{"alert", {{"title", "T"}, {"body", "B"}}}}}},
      {"no title or body", {{"notification_foreground", "true"}, {"notification_title", "T"}}, std::nullopt},
      {"not asked for", {{"aps", apsAlert}}, std::nullopt},
  };
  // Overrides win over the aps values one by one: title "T2" replaces "Aps title", badge 9
  // replaces 3. When alert is a text and not a dictionary, the aps sound is not used either; the
  // content then sounds "default" while the new aps has no sound key. Title and body are both
  // needed, so a title alone posts nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetAll();
    launch();
    // Permission is given in each row, since the reset clears the notification centre and nothing
    // is posted without it.
    allowNotifications();
    auto& center = lumora::UserNotificationCenter::current();
    appDelegate->firebase->processMessageForForegroundNotification(c.message);
    settle();
    auto pending = center.pendingRequests();
    if (!c.expected) {
      EXPECT_TRUE(pending.empty());
      continue;
    }
    ASSERT_EQ(pending.size(), 1u);
    const auto& request = pending[0];
    const auto& [title, body, sound, aps] = *c.expected;
    EXPECT_EQ(request.identifier, "local_notification");
    EXPECT_EQ(request.trigger.kind, lumora::NotificationTriggerKind::TimeInterval);
    EXPECT_DOUBLE_EQ(request.trigger.timeInterval, 0.1);
    EXPECT_FALSE(request.trigger.repeats);
    EXPECT_EQ(request.content.title, title);
    EXPECT_EQ(request.content.body, body);
    EXPECT_EQ(request.content.sound, sound);
    // The override keys are gone, merged into aps. The messageType "data" marks the notification
    // as one that presentation does not pass on to script, so the re-posted copy is not reported
    // there as a second message.
    EXPECT_EQ(request.content.userInfo,
              (Value{{"notification_foreground", "true"}, {"messageType", "data"}, {"aps", aps}}));
  }
}

TEST_F(FirebaseTest, ForegroundRepostingNeedsAlertPermission) {
  launch();
  // Starts after the launch, so the error can only come from the call below. Permission was not
  // asked for in this test, and the message itself has all that a re-posting needs.
  lumora::LogCapture log;
  appDelegate->firebase->processMessageForForegroundNotification(
      {{"notification_foreground", "true"}, {"notification_title", "T"}, {"notification_body", "B"}});
  settle();
  EXPECT_TRUE(lumora::UserNotificationCenter::current().pendingRequests().empty());
  EXPECT_TRUE(log.contains("FirebasePlugin[native] ERROR: processMessageForForegroundNotification: cannot show "
                           "notification as permission denied"));
}

TEST(FirebasePresentationOptions, FollowWhatApsCarries) {
  struct Case {
    bool alert, badge, sound;
    unsigned options;
  } cases[] = {{true, true, true, Alert | Badge | Sound}, {true, true, false, Alert | Badge},
               {true, false, true, Alert | Sound},        {true, false, false, Alert},
               {false, true, true, Badge | Sound},        {false, true, false, Badge},
               {false, false, true, Sound},               {false, false, false, 0}};
  // The table holds all eight combinations. A failure prints its flags as digits, such as 101 for
  // alert and sound without badge.
  for (const auto& c : cases) {
    EXPECT_EQ(FirebasePluginAppDelegate::presentationOptions(c.alert, c.badge, c.sound), c.options)
        << c.alert << c.badge << c.sound;
  }
}

TEST_F(FirebaseTest, PresentationAnswersForegroundNotificationsAndPassesAllButDataMessagesOn) {
  struct Case {
    const char* name;
    Value userInfo;
    std::optional<unsigned> options;    // the completion's answer; nothing: not called
    std::optional<Value> toScript;      // nothing: not passed on
  } cases[] = {
      {"foreground, content-available",
       {{"notification_foreground", "true"}, {"aps", {{"alert", "a"}, {"badge", 1}, {"content-available", 1}}}},
       Alert | Badge,
       Value{{"notification_foreground", "true"},
             {"aps", {{"alert", "a"}, {"badge", 1}, {"content-available", 1}}},
             {"messageType", "notification"}}},
      {"foreground without content-available", {{"notification_foreground", "true"}, {"aps", {{"alert", "a"}}}},
       std::nullopt,
       Value{{"notification_foreground", "true"}, {"aps", {{"alert", "a"}}}, {"messageType", "notification"}}},
      {"nothing to present", {{"notification_foreground", "true"}, {"aps", {{"content-available", 1}}}},
       std::nullopt,
       Value{{"notification_foreground", "true"}, {"aps", {{"content-available", 1}}}, {"messageType", "notification"}}},
      {"data", {{"messageType", "data"}, {"aps", {{"alert", "a"}}}}, std::nullopt, std::nullopt},
      {"other type", {{"messageType", "x"}}, std::nullopt, Value{{"messageType", "notification"}}},
  };
  // The completion is called only when three things meet: notification_foreground is set, aps is
  // content-available, and it carries something to present. Passing on to script does not depend
  // on that; only the type "data" stops it. Another type, such as "x", is overwritten with
  // "notification".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetAll();
    launch();
    run("onMessageReceived", Value::array(), "Messages");
    lumora::UserNotification notification;
    notification.request.content.userInfo = c.userInfo;
    // Left empty unless the completion runs, which keeps "not called" apart from "called with 0".
    std::optional<unsigned> options;
    appDelegate->firebase->willPresentNotification(lumora::UserNotificationCenter::current(), notification,
                                                   [&](unsigned o) { options = o; });
    settle();
    EXPECT_EQ(options, c.options);
    if (c.toScript) {
      EXPECT_EQ(messages(), std::vector<Value>{*c.toScript});
    } else {
      EXPECT_TRUE(messages().empty());
    }
  }
}

TEST_F(FirebaseTest, TapsCarryWhereTheAppWasAndTheChosenAction) {
  // The file must be listed before the launch writes the bundle. Its category "c" is the one the
  // payload names. The action "open" brings the app to the front; "quiet" has no foreground flag
  // and leaves it in the background.
  files.emplace_back("pn-actions.json", R"({"PushNotificationActions": [{"category": "c", "actions": [
      {"id": "open", "title": "Open", "foreground": true}, {"id": "quiet", "title": "Quiet"}]}]})");
  launch();
  allowNotifications();
  run("onMessageReceived", Value::array(), "Messages");
  auto& app = lumora::ui::Application::sharedApplication();
  auto& center = lumora::UserNotificationCenter::current();
  const Value payload = {{"aps", {{"alert", {{"title", "T"}, {"body", "B"}}}, {"category", "c"}}}, {"id", 1}};

  struct Case {
    const char* name;
    bool background;
    std::string action;
    Value expectedExtra;
    bool activeAfter;
  } cases[] = {
      {"plain tap from the background", true, "", {{"tap", "background"}}, true},
      {"action from the background", true, "open", {{"tap", "background"}, {"action", "open"}}, true},
      {"background action", true, "quiet", {{"tap", "background"}, {"action", "quiet"}}, false},
      {"plain tap in the foreground", false, "", {{"tap", "foreground"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Brings each row to the same start, whatever state the last one left. The message is
    // delivered in the background, so that it waits in the centre to be tapped; the foreground row
    // returns to the front only afterwards.
    app.enterForeground();
    app.enterBackground();
    lumora::PushService::current().deliver(payload);
    auto delivered = center.deliveredNotifications();
    ASSERT_EQ(delivered.size(), 1u);
    if (!c.background) app.enterForeground();
    // Drops what was evaluated up to here, so that the wait below is for the message of this tap.
    engine->clearScripts();
    // A tap answers nothing on success and an error text otherwise, as the unknown id at the end
    // shows.
    ASSERT_EQ(center.tap(delivered[0].id, c.action), std::nullopt);
    Value expected = payload;
    expected["messageType"] = "notification";
    expected.update(c.expectedExtra);
    if (!c.activeAfter) {
      // Answered in the background: the message waits for the app to become active.
      EXPECT_EQ(app.applicationState(), lumora::ui::ApplicationState::Background);
      // No script is waited for in this row: the message stays on the plugin's stack, with the tap
      // and action keys already set.
      ASSERT_FALSE(plugin->notificationStack().empty());
      EXPECT_EQ(plugin->notificationStack().back(), expected);
      EXPECT_TRUE(center.deliveredNotifications().empty());
      continue;
    }
    lumora::dispatch::pumpUntil([&] { return !messages().empty(); });
    ASSERT_FALSE(messages().empty());
    EXPECT_EQ(messages().back(), expected);
    EXPECT_EQ(app.applicationState() == lumora::ui::ApplicationState::Active, c.activeAfter);
    EXPECT_TRUE(center.deliveredNotifications().empty());
  }
  EXPECT_EQ(center.tap("no-such-id"), "no delivered notification has the id 'no-such-id'");
}

TEST_F(FirebaseTest, LifeCycleEventsReachThePageObject) {
  launch();
  auto& app = lumora::ui::Application::sharedApplication();
  app.enterBackground();
  app.enterForeground();
  auto lifeCycle = [&] {
    std::vector<std::string> list;
    for (const auto& s : otherScripts()) {
      if (s.starts_with("FirebasePlugin._application")) list.push_back(s);
    }
    return list;
  };
  // Waits for at least three events, then compares the exact list: one from becoming active at
  // launch, one for each switch after it.
  lumora::dispatch::pumpUntil([&] { return lifeCycle().size() >= 3; });
  auto events = lifeCycle();
  EXPECT_EQ(events, (std::vector<std::string>{"FirebasePlugin._applicationDidBecomeActive()",
                                              "FirebasePlugin._applicationDidEnterBackground()",
                                              "FirebasePlugin._applicationDidBecomeActive()"}));
}

// An authentication client whose listeners the test calls.
class ScriptedAuth : public lumora::firebase::Auth {
 public:
  std::shared_ptr<lumora::firebase::User> user;
  std::vector<Listener> stateListeners, tokenListeners;
  std::shared_ptr<lumora::firebase::User> currentUser() const override { return user; }
  ListenerHandle addStateDidChangeListener(Listener l) override {
    stateListeners.push_back(std::move(l));
    // State handles count from 1 and token handles from 101, so the two kinds stay apart for up to
    // 100 state listeners.
    return stateListeners.size();
  }
  ListenerHandle addIDTokenDidChangeListener(Listener l) override {
    tokenListeners.push_back(std::move(l));
    return 100 + tokenListeners.size();
  }
  void removeListener(ListenerHandle) override {}
  // State listeners are called before token listeners, and the order of the expected scripts rests
  // on that. The user is null while signed out.
  void fire() {
    for (auto& l : stateListeners) l(*this, user);
    for (auto& l : tokenListeners) l(*this, user);
  }
};

class ScriptedUser : public lumora::firebase::User {
 public:
  // The quotation mark inside the token shows whether it is escaped when it is put into a script.
  std::string token = "tok\"en";
  // When set, getIDTokenResult fails while getIDToken still gives the token, so the two calls can
  // disagree.
  std::optional<std::string> detailsError;
  std::string uid() const override { return "u1"; }
  void getIDToken(std::function<void(std::optional<std::string>, std::optional<std::string>)> done) override {
    done(token, std::nullopt);
  }
  void getIDTokenResult(
      std::function<void(std::optional<lumora::firebase::IDTokenResult>, std::optional<std::string>)> done) override {
    if (detailsError) return done(std::nullopt, detailsError);
    done(lumora::firebase::IDTokenResult{token, "password", Value::object()}, std::nullopt);
  }
};

TEST_F(FirebaseTest, AuthListenersSkipTheFirstStateCallAndRepeatedTokens) {
  auto auth = std::make_shared<ScriptedAuth>();
  // Set after the fixture's reset, which clears the client, and before the launch, so that the
  // listeners are added to this one.
  lumora::firebase::Auth::setAuth(auth);
  launch();
  auto authScripts = [&] {
    std::vector<std::string> list;
    for (const auto& s : otherScripts()) {
      if (s.starts_with("FirebasePlugin._onAuth")) list.push_back(s);
    }
    return list;
  };
  auth->fire();  // signed out: the first state call says nothing
  auto user = std::make_shared<ScriptedUser>();
  auth->user = user;
  auth->fire();
  auth->fire();  // the same token again
  user->token = "second";
  user->detailsError = "offline";
  auth->fire();
  settle();
  // The first round gives only the empty token change, as the first state call is skipped. The
  // second gives state and token with its provider. The third gives the state alone, because the
  // token is the same. In the fourth the token is new but its details fail, so it is sent without
  // providerId. That makes 1 + 2 + 1 + 2 scripts.
  EXPECT_EQ(authScripts(), (std::vector<std::string>{
                               "FirebasePlugin._onAuthIdTokenChange()",
                               "FirebasePlugin._onAuthStateChange(true)",
                               "FirebasePlugin._onAuthIdTokenChange({\"idToken\": \"tok\\\"en\", \"providerId\": "
                               "\"password\"})",
                               "FirebasePlugin._onAuthStateChange(true)",
                               "FirebasePlugin._onAuthStateChange(true)",
                               "FirebasePlugin._onAuthIdTokenChange({\"idToken\": \"second\"})",
                           }));
}

}  // namespace
}  // namespace firebasetest
