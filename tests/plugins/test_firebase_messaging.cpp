// The messaging actions: delivery to script with the pending list, custom
// receivers, tokens, permissions, badge, topics, deletion and actionable categories.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include <fmt/format.h>

#include "test_firebase_fixture.h"

namespace firebasetest {
namespace {

// A message that carries only its number, so comparing whole values shows which message arrived
// and in what place.
Value numbered(int i) { return {{"n", i}}; }

// Forty messages are sent while no callback is registered. Numbers 0 to 30 are kept and 31 to 39
// are dropped, so a full pending list costs the newest messages, not the oldest. Registering the
// callback then empties the list into it.
TEST_F(FirebaseTest, PendingMessagesKeepTheFirst31AndFlushInArrivalOrder) {
  launch();
  for (int i = 0; i < 40; ++i) plugin->sendNotification(numbered(i));
  EXPECT_EQ(plugin->notificationStack().size(), 31u);
  run("onMessageReceived", Value::array(), "Messages");
  auto got = waitForAnswers("Messages", 31);
  ASSERT_EQ(got.size(), 31u);
  for (int i = 0; i < 31; ++i) {
    EXPECT_EQ(got[i].message, numbered(i));
    // Each answer must leave the callback open, or the messages after the first would have nowhere
    // to go.
    EXPECT_TRUE(got[i].keep);
  }
  EXPECT_TRUE(plugin->notificationStack().empty());
  // Later messages go straight to the callback.
  plugin->sendNotification(numbered(99));
  // The 31 flushed answers still count under this id, so the new message is the 32nd and the last.
  EXPECT_EQ(waitForAnswers("Messages", 32).back().message, numbered(99));
}

TEST_F(FirebaseTest, BackgroundMessagesWaitUntilTheAppBecomesActiveUnlessImmediateDeliveryIsOn) {
  for (bool immediate : {false, true}) {
    SCOPED_TRACE(immediate ? "immediate" : "held");
    // Each round starts afresh, so a message or background state from the first round cannot reach
    // the second. The setting goes in before launch.
    resetAll();
    info["FIREBASE_MESSAGING_IMMEDIATE_PAYLOAD_DELIVERY"] = immediate;
    launch();
    run("onMessageReceived", Value::array(), "Messages");
    auto& app = lumora::ui::Application::sharedApplication();
    app.enterBackground();
    plugin->sendNotification(numbered(1));
    // Gives a delivery time to happen, so that a count of zero means the message is held and not
    // merely late.
    settle();
    EXPECT_EQ(messages().size(), immediate ? 1u : 0u);
    app.enterForeground();
    lumora::dispatch::pumpUntil([&] { return messages().size() == 1; });
    // Exactly one message in both rounds: the held one arrives on return to the foreground, and
    // the one delivered at once is not repeated then.
    EXPECT_EQ(messages(), std::vector<Value>{numbered(1)});
  }
}

// A registered callback is not enough for delivery. Until the app has become active the message
// goes to the pending list, just as it does with no callback at all.
TEST_F(FirebaseTest, BeforeTheLaunchEndsMessagesWaitForScript) {
  launch(false);  // launched but not active yet: neither in nor out of the background
  run("onMessageReceived", Value::array(), "Messages");
  plugin->sendNotification(numbered(1));
  settle();
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(plugin->notificationStack().size(), 1u);
}

// Records each message it is given and returns a fixed verdict: true claims the message and keeps
// it from script, false makes no claim.
class CountingReceiver : public FirebasePluginMessageReceiver {
 public:
  explicit CountingReceiver(bool handles) : handles_(handles) {}
  bool sendNotification(const Value& message) override {
    seen.push_back(message);
    return handles_;
  }
  std::vector<Value> seen;

 private:
  bool handles_;
};

TEST_F(FirebaseTest, CustomReceiversSeeEveryMessageAndOneThatHandlesItHidesItFromScript) {
  launch();
  run("onMessageReceived", Value::array(), "Messages");
  // No separate registration call follows, so make must also attach the receiver to the plugin.
  auto first = FirebasePluginMessageReceiver::make<CountingReceiver>(true);
  auto second = FirebasePluginMessageReceiver::make<CountingReceiver>(false);
  lumora::LogCapture log;
  plugin->sendNotification(numbered(1));
  plugin->sendNotification(numbered(2));
  settle();
  EXPECT_EQ(first->seen, (std::vector<Value>{numbered(1), numbered(2)}));
  // The first receiver claims both messages and the second still sees them: a claim stops delivery
  // to script, not delivery to the other receivers.
  EXPECT_EQ(second->seen, first->seen);
  EXPECT_TRUE(messages().empty());
  // One line per message, not per receiver: two messages went through two receivers.
  EXPECT_EQ(log.count("FirebasePlugin[native] LOG: Message handled by custom receiver"), 2u);
}

TEST_F(FirebaseTest, SettingsRequestsReachOnOpenSettingsAlsoWhenMadeBeforeItWasRegistered) {
  launch();
  // No callback exists yet, so the request has to be remembered and answered once when
  // onOpenSettings registers.
  plugin->sendOpenNotificationSettings();
  run("onOpenSettings", Value::array(), "Settings");
  auto got = waitForAnswers("Settings");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, 1u);
  EXPECT_TRUE(got[0].keep);
  EXPECT_TRUE(got[0].message.is_null());
  // The person asks again from the notification centre.
  lumora::UserNotificationCenter::current().openSettings();
  EXPECT_EQ(waitForAnswers("Settings", 2).size(), 2u);
}

TEST_F(FirebaseTest, ApnsTokenIsAbsentUntilTheDeviceRegistersThenHexadecimal) {
  launch();
  run("getAPNSToken", Value::array(), "Apns0");
  auto none = waitForAnswers("Apns0");
  ASSERT_EQ(none.size(), 1u);
  // A missing token is an OK answer with a null message, not an error.
  EXPECT_EQ(none[0].status, 1u);
  EXPECT_TRUE(none[0].message.is_null());

  // Registered before the token exists, so the answer awaited below comes from the registration
  // itself.
  run("onApnsTokenReceived", Value::array(), "ApnsEvents");
  allowNotifications();
  run("hasPermission", Value::array(), "Has");  // a granted query registers for remote notifications
  auto event = waitForAnswers("ApnsEvents");
  ASSERT_EQ(event.size(), 1u);
  // Both answers are compared with the plugin's own conversion. The literal bytes at the end of
  // the test check that conversion independently.
  auto hex = FirebasePlugin::hexadecimalStringFromData(lumora::PushService::current().deviceToken()).value();
  // Two digits a byte, so 64 characters stand for a 32-byte token.
  EXPECT_EQ(hex.size(), 64u);
  EXPECT_EQ(event[0].message, hex);
  EXPECT_TRUE(event[0].keep);
  run("getAPNSToken", Value::array(), "Apns1");
  EXPECT_EQ(waitForAnswers("Apns1")[0].message, hex);

  // Each byte gives two lower-case digits with its leading zero kept: 00, 0f, ab, ff.
  EXPECT_EQ(FirebasePlugin::hexadecimalStringFromData({0x00, 0x0f, 0xab, 0xff}), "000fabff");
  // Empty data gives no string at all, which keeps "no token" apart from an empty text.
  EXPECT_EQ(FirebasePlugin::hexadecimalStringFromData({}), std::nullopt);
}

TEST_F(FirebaseTest, RegistrationFailureIsLogged) {
  launch();
  // Armed before hasPermission, because that query starts the registration once permission is
  // granted.
  lumora::PushService::current().failNextRegistration();
  lumora::LogCapture log;
  allowNotifications();
  run("hasPermission", Value::array(), "Has");
  // The wait looks only for the method name and the check below for the whole line, so a changed
  // error text shows up as a failed comparison.
  lumora::dispatch::pumpUntil([&] { return log.containsSubstring("didFailToRegisterForRemoteNotificationsWithError"); });
  EXPECT_TRUE(log.contains(
      "FirebasePlugin[native] ERROR: didFailToRegisterForRemoteNotificationsWithError: The device could not register "
      "for remote notifications"));
}

TEST_F(FirebaseTest, GrantPermissionAsksForTheOptionsAndAnswersThePersonsChoice) {
  struct Case {
    Value argument;
    bool allow;
    unsigned expectedOptions;
  } cases[] = {
      {true, true,
       lumora::AuthorizationOption::Badge | lumora::AuthorizationOption::Sound | lumora::AuthorizationOption::Alert |
           lumora::AuthorizationOption::ProvidesAppNotificationSettings},
      {false, true,
       lumora::AuthorizationOption::Badge | lumora::AuthorizationOption::Sound | lumora::AuthorizationOption::Alert},
      {nullptr, false,
       lumora::AuthorizationOption::Badge | lumora::AuthorizationOption::Sound | lumora::AuthorizationOption::Alert},
  };
  // Only an argument of true adds the option for the app's own notification settings. False and
  // null both ask for badge, sound and alert alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument.dump() + (c.allow ? " allow" : " deny"));
    resetAll();
    launch();
    auto& center = lumora::UserNotificationCenter::current();
    std::optional<unsigned> asked;
    // With Ask the request stays open until answerAuthorization is called, which leaves room to
    // look at the options and the delegate in between.
    center.setAuthorizationAnswer(lumora::AuthorizationAnswer::Ask);
    center.setAuthorizationAsker([&](unsigned options) { asked = options; });
    run("grantPermission", Value::array({c.argument}), "Grant");
    lumora::dispatch::pumpUntil([&] { return asked.has_value(); });
    ASSERT_TRUE(asked);
    EXPECT_EQ(*asked, c.expectedOptions);
    // While the question is open the plugin is the centre's delegate.
    EXPECT_EQ(center.delegate(), std::static_pointer_cast<lumora::UserNotificationCenterDelegate>(plugin));
    EXPECT_TRUE(center.answerAuthorization(c.allow));
    auto got = waitForAnswers("Grant");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, 1u);
    // A refusal is also answered with status 1. The choice is in the message, so script must read
    // that and not the status.
    EXPECT_EQ(got[0].message, c.allow);
    if (c.allow) {
      // Granted: the app delegate is the delegate again and the app registers.
      EXPECT_EQ(center.delegate(), std::static_pointer_cast<lumora::UserNotificationCenterDelegate>(
                                       FirebasePluginAppDelegate::instance()));
      EXPECT_TRUE(lumora::ui::Application::sharedApplication().isRegisteredForRemoteNotifications());
    }
    // The asker refers to a local of this round while the centre is shared, so it is taken out
    // before the local goes.
    center.setAuthorizationAsker(nullptr);
  }
}

// The plugin takes over as the centre's delegate while the question is open. A notification opened
// in that time reaches the plugin and must still get to script, and the app delegate must be back
// after either answer, for the ordinary and the critical request alike.
TEST_F(FirebaseTest, PermissionRequestsGiveTheNotificationDelegateBackAndLoseNoTap) {
  struct Case {
    const char* action;
    bool allow;
  } cases[] = {{"grantPermission", true},
               {"grantPermission", false},
               {"grantCriticalPermission", true},
               {"grantCriticalPermission", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.action, c.allow ? "allowed" : "denied"));
    resetAll();
    launch();
    run("onMessageReceived", Value::array(), "Messages");
    auto& center = lumora::UserNotificationCenter::current();
    // Held as the delegate base type so that it compares directly with what the centre returns.
    const std::shared_ptr<lumora::UserNotificationCenterDelegate> appDelegate = FirebasePluginAppDelegate::instance();
    ASSERT_EQ(center.delegate(), appDelegate);
    bool asked = false;
    center.setAuthorizationAnswer(lumora::AuthorizationAnswer::Ask);
    center.setAuthorizationAsker([&](unsigned) { asked = true; });
    run(c.action, Value::array({false}), "Grant");
    lumora::dispatch::pumpUntil([&] { return asked; });
    ASSERT_TRUE(asked);
    // The person opens a notification; the centre tells whichever delegate it has.
    auto open = [&](int n) {
      lumora::NotificationResponse response;
      response.notification.id = std::to_string(n);
      response.notification.request.content.userInfo = {{"aps", {{"alert", {{"title", "t"}, {"body", "b"}}}}},
                                                        {"n", n}};
      response.actionIdentifier = lumora::kNotificationDefaultActionIdentifier;
      bool completed = false;
      // The delegate is looked up at each call, so the first tap goes to the plugin and the second
      // to the restored app delegate.
      center.delegate()->didReceiveNotificationResponse(center, response, [&] { completed = true; });
      // Nothing is pumped before this check, so the delegate must call the completion handler
      // before it returns.
      EXPECT_TRUE(completed);
    };
    open(1);  // while the question is open
    EXPECT_TRUE(center.answerAuthorization(c.allow));
    EXPECT_EQ(waitForAnswers("Grant").size(), 1u);
    EXPECT_EQ(center.delegate(), appDelegate);
    open(2);
    // More than two also ends the wait, so a tap that arrives twice fails the count below.
    lumora::dispatch::pumpUntil([&] { return messages().size() >= 2; });
    ASSERT_EQ(messages().size(), 2u);
    EXPECT_EQ(messages()[0]["n"], 1);
    EXPECT_EQ(messages()[1]["n"], 2);
    center.setAuthorizationAsker(nullptr);
  }
}

TEST_F(FirebaseTest, GrantingAnAlreadyGrantedPermissionIsRefused) {
  launch();
  allowNotifications();
  run("grantPermission", Value::array({false}), "Grant");
  auto got = waitForAnswers("Grant");
  ASSERT_EQ(got.size(), 1u);
  // An existing permission is an error answer, status 9, and not a repeated success.
  EXPECT_EQ(got[0].status, 9u);
  EXPECT_EQ(got[0].message,
            "Permission is already granted - call hasPermission() to check before calling grantPermission()");

  run("hasCriticalPermission", Value::array(), "HasCritical");
  // The ordinary permission does not imply the critical one, which still has to be granted and
  // succeeds the first time it is asked for.
  EXPECT_EQ(waitForAnswers("HasCritical")[0].message, false);
  run("grantCriticalPermission", Value::array(), "Critical");
  EXPECT_EQ(waitForAnswers("Critical")[0].message, true);
  run("grantCriticalPermission", Value::array(), "Critical2");
  EXPECT_EQ(waitForAnswers("Critical2")[0].message,
            "Critical permission is already granted - call hasCriticalPermission() to check before calling "
            "grantCriticalPermission()");
}

TEST_F(FirebaseTest, BadgeIsSetReadAndClearedWithTheDeliveredNotifications) {
  launch();
  allowNotifications();
  run("setBadgeNumber", Value::array({7}), "Set");
  EXPECT_EQ(waitForAnswers("Set")[0].status, 1u);
  EXPECT_EQ(lumora::ui::Application::sharedApplication().applicationIconBadgeNumber(), 7);
  run("getBadgeNumber", Value::array(), "Get");
  EXPECT_EQ(waitForAnswers("Get")[0].message, 7);

  // Numbers past the badge's range are held to its ends.
  const std::pair<Value, int> numbers[] = {
      {3e9, INT_MAX}, {1e20, INT_MAX}, {-1e20, INT_MIN}, {std::uint64_t{18446744073709551615u}, INT_MAX},
      {2.9, 2},       {"12", 12},      {-1, -1},         {true, 1}};
  int n = 0;
  // 3e9 lies above INT_MAX (2147483647) and is held there, and so is the largest 64-bit value,
  // which a plain cast could turn into -1. Within the range, 2.9 loses its fraction and becomes 2,
  // the text "12" is read as 12, and true counts as 1.
  for (const auto& [number, badge] : numbers) {
    // Each round has its own callback id, so the first answer under it belongs to this number and
    // not to an earlier one.
    const std::string id = fmt::format("Range{}", n++);
    run("setBadgeNumber", Value::array({number}), id);
    EXPECT_EQ(waitForAnswers(id)[0].status, 1u);
    EXPECT_EQ(lumora::ui::Application::sharedApplication().applicationIconBadgeNumber(), badge) << number;
  }
  // The last round leaves the badge at 1. Setting 7 again gives the clearing below a known value
  // to reset.
  run("setBadgeNumber", Value::array({7}), "Set7");
  waitForAnswers("Set7");

  // In the background the alert is put among the delivered notifications, which gives
  // clearAllNotifications something to remove besides the badge.
  lumora::ui::Application::sharedApplication().enterBackground();
  lumora::PushService::current().deliver({{"aps", {{"alert", {{"title", "t"}, {"body", "b"}}}}}});
  EXPECT_EQ(lumora::UserNotificationCenter::current().deliveredNotifications().size(), 1u);
  run("clearAllNotifications", Value::array(), "Clear");
  EXPECT_EQ(waitForAnswers("Clear")[0].status, 1u);
  EXPECT_EQ(lumora::ui::Application::sharedApplication().applicationIconBadgeNumber(), 0);
  EXPECT_TRUE(lumora::UserNotificationCenter::current().deliveredNotifications().empty());
}

TEST_F(FirebaseTest, TopicsAnswerAtOnceAndAgainWhenTheClientCompletes) {
  launch();
  run("subscribe", Value::array({"news"}), "Sub");
  // Two answers to one call: the first says only that the request was taken, the second brings the
  // outcome and releases the callback.
  auto got = waitForAnswers("Sub", 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].status, 1u);
  EXPECT_TRUE(got[0].keep) << "the immediate OK keeps the callback for the outcome";
  EXPECT_EQ(got[1].status, 1u);
  EXPECT_FALSE(got[1].keep);
  EXPECT_EQ(messaging->topics(), std::set<std::string>{"news"});

  run("subscribe", Value::array({"not a topic!"}), "Bad");
  got = waitForAnswers("Bad", 2);
  ASSERT_EQ(got.size(), 2u);
  // Even a bad name gets the immediate OK. The error comes only with the second answer, so the
  // first must not be taken for success.
  EXPECT_EQ(got[0].status, 1u);
  EXPECT_EQ(got[1].status, 9u);
  EXPECT_EQ(got[1].message, "Invalid topic name: not a topic!");

  // The "/topics/" prefix is optional: this removes the subscription made above as plain "news".
  run("unsubscribe", Value::array({"/topics/news"}), "Unsub");
  EXPECT_EQ(waitForAnswers("Unsub", 2).size(), 2u);
  EXPECT_TRUE(messaging->topics().empty());
  // The subscriptions are kept in the container.
  run("subscribe", Value::array({"weather"}), "Sub2");
  waitForAnswers("Sub2", 2);
  // A second client on the same file sees only what was stored, so "weather" must have been
  // written and "news" removed there too.
  EXPECT_EQ(lumora::firebase::LocalMessaging(dir.file("container/messaging.json")).topics(),
            std::set<std::string>{"weather"});
}

TEST_F(FirebaseTest, TokensAreStableRefreshedAfterUnregisterAndReachOnTokenRefresh) {
  launch();
  run("getToken", Value::array(), "Token1");
  const std::string token = waitForAnswers("Token1")[0].message.get<std::string>();
  EXPECT_NE(token.find(":APA91b"), std::string::npos);
  run("onTokenRefresh", Value::array(), "Refresh");
  // Registering for refreshes answers with the current token straight away, so the token made
  // after unregister is the second answer under this id.
  EXPECT_EQ(waitForAnswers("Refresh")[0].message, token);
  // The token survives a restart of the client.
  EXPECT_EQ(lumora::firebase::LocalMessaging(dir.file("container/messaging.json")).currentToken(), token);

  run("unregister", Value::array(), "Unregister");
  auto done = waitForAnswers("Unregister");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].status, 1u);
  auto refreshed = waitForAnswers("Refresh", 2);
  ASSERT_GE(refreshed.size(), 2u);
  EXPECT_NE(refreshed.back().message, token);
  EXPECT_EQ(messaging->currentToken(), refreshed.back().message.get<std::string>());

  // Without automatic initialisation no new token is made.
  run("setAutoInitEnabled", Value::array({false}), "AutoOff");
  // The setting has to be in force before the next unregister, or a new token could follow the
  // deletion.
  waitForAnswers("AutoOff");
  run("isAutoInitEnabled", Value::array(), "Auto");
  EXPECT_EQ(waitForAnswers("Auto")[0].message, false);
  run("unregister", Value::array(), "Unregister2");
  waitForAnswers("Unregister2");
  EXPECT_EQ(messaging->currentToken(), std::nullopt);

  // The service rotates the token.
  std::string rotated = messaging->rotateToken();
  // Counted from the answers already seen, since the check above accepts two or more. Rotation
  // reaches the callback even with automatic initialisation off.
  auto events = waitForAnswers("Refresh", refreshed.size() + 1);
  EXPECT_EQ(events.back().message, rotated);
}

TEST_F(FirebaseTest, ChangesTheStateFileCannotKeepAreAnsweredAsFailures) {
  launch();
  run("getToken", Value::array(), "Token");
  const Value token = waitForAnswers("Token")[0].message;
  // Gives the failing unsubscribe below a real subscription to remove.
  run("subscribe", Value::array({"kept"}), "Kept");
  waitForAnswers("Kept", 2);
  // A folder takes the state file's place: nothing can be written there any more.
  const std::string file = dir.file("container/messaging.json");
  // Moved aside and not deleted, so the stored state can be put back and read again at the end.
  std::filesystem::rename(file, file + ".away");
  std::filesystem::create_directory(file);
  struct Case {
    const char* action;
    Value arguments;
    std::size_t answers;  // the failure is the last
    const char* error;
  } cases[] = {
      {"unregister", Value::array(), 1, "The token deletion could not be stored"},
      {"setAutoInitEnabled", Value::array({false}), 1, "The automatic initialisation setting could not be stored"},
      {"subscribe", Value::array({"news"}), 2, "The subscription could not be stored"},
      {"unsubscribe", Value::array({"kept"}), 2, "The subscription could not be stored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // The action name doubles as the callback id, which works because each action occurs once in
    // the table.
    run(c.action, c.arguments, c.action);
    auto got = waitForAnswers(c.action, c.answers);
    ASSERT_EQ(got.size(), c.answers);
    // For the topic actions the immediate OK comes first, so only the last answer tells of the
    // failure.
    EXPECT_EQ(got.back().status, 9u);
    EXPECT_EQ(got.back().message, c.error);
  }
  // Nothing changed, in memory as on disk.
  EXPECT_EQ(messaging->currentToken(), token.get<std::string>());
  // The failed call asked for false, so a value of true shows that memory does not run ahead of
  // the file.
  EXPECT_TRUE(messaging->isAutoInitEnabled());
  EXPECT_EQ(messaging->topics(), std::set<std::string>{"kept"});
  // The folder must go before the file can be renamed back to its path. This remove works only on
  // an empty folder, so nothing may have been left inside it.
  std::filesystem::remove(file);
  std::filesystem::rename(file + ".away", file);
  lumora::firebase::LocalMessaging restarted(file);
  EXPECT_EQ(restarted.currentToken(), token.get<std::string>());
  EXPECT_TRUE(restarted.isAutoInitEnabled());
}

// All four actions, listChannels included, succeed with a null message. Script gets no list from
// it, not even an empty one.
TEST_F(FirebaseTest, ChannelActionsAnswerOkWithoutMessage) {
  launch();
  for (const char* action : {"createChannel", "setDefaultChannel", "deleteChannel", "listChannels"}) {
    SCOPED_TRACE(action);
    run(action, Value::array({{{"id", "c"}}}), std::string("Ch") + action);
    auto got = waitForAnswers(std::string("Ch") + action);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, 1u);
    EXPECT_TRUE(got[0].message.is_null());
  }
}

TEST_F(FirebaseTest, ActionableCategoriesComeFromTheActionsFileWithLocalisedTitles) {
  // An action needs both an id and a title, so two of the four under "news" survive. The entry
  // without a category is dropped, while "empty" stays as a category with no actions. The
  // foreground flag is the text "true" and destructive a real boolean, and both must count as set.
  files.emplace_back("pn-actions.json", R"({"PushNotificationActions": [
    {"category": "news", "actions": [
      {"id": "read", "title": "READ", "foreground": "true", "destructive": true},
      {"id": "later", "title": "LATER"},
      {"id": "no-title"},
      {"title": "NO_ID"}]},
    {"actions": [{"id": "orphan", "title": "X"}]},
    {"category": "empty"}]})");
  // Only READ has a translation. LATER has none and must appear under its own key.
  files.emplace_back("en.lproj/Localizable.strings", "\"READ\" = \"Read now\";\n");
  // The same text as in the English table, so the result does not depend on which of the two is
  // used.
  files.emplace_back("Base.lproj/Localizable.strings", "\"READ\" = \"Read now\";\n");
  // The files are in place before this call because the categories are read back right after it,
  // with no action run in between.
  launch();
  auto categories = lumora::UserNotificationCenter::current().notificationCategories();
  ASSERT_EQ(categories.size(), 2u);
  EXPECT_EQ(categories[0].identifier, "news");
  ASSERT_EQ(categories[0].actions.size(), 2u);
  EXPECT_EQ(categories[0].actions[0],
            (lumora::NotificationAction{"read", "Read now",
                                        lumora::NotificationActionOption::Foreground |
                                            lumora::NotificationActionOption::Destructive}));
  EXPECT_EQ(categories[0].actions[1], (lumora::NotificationAction{"later", "LATER", 0}));
  EXPECT_EQ(categories[1].identifier, "empty");
  EXPECT_TRUE(categories[1].actions.empty());

  // Text that does not parse gives an empty list and no exception.
  EXPECT_TRUE(FirebasePlugin::categoriesFromActionsJson("{not json").empty());
}

}  // namespace
}  // namespace firebasetest
