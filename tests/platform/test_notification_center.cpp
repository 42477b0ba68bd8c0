// The simulated device's notification centre and the push commands of `lumora sim`.
#include <gtest/gtest.h>

#include "platform/foundation/Dispatch.h"
#include "platform/services/Notifications.h"
#include "platform/sim/SimCommand.h"

namespace {

using lumora::AuthorizationAnswer;
using lumora::AuthorizationStatus;
using lumora::NotificationSetting;
using lumora::UserNotificationCenter;
namespace Option = lumora::AuthorizationOption;

// Makes the asynchronous request look like a plain call by running the main loop until the
// completion has set `granted`. If pumpUntil gives up first, the missing answer counts as a
// refusal.
bool request(UserNotificationCenter& center, unsigned options) {
  std::optional<bool> granted;
  center.requestAuthorization(options, [&](bool g, std::optional<std::string>) { granted = g; });
  lumora::dispatch::pumpUntil([&] { return granted.has_value(); });
  return granted.value_or(false);
}

TEST(UserNotificationCenterTest, AuthorisationFollowsThePersonsFirstAnswer) {
  UserNotificationCenter center;
  EXPECT_EQ(center.settings().authorizationStatus, AuthorizationStatus::NotDetermined);
  center.setAuthorizationAnswer(AuthorizationAnswer::Deny);
  EXPECT_FALSE(request(center, Option::Alert | Option::Badge));
  EXPECT_EQ(center.settings().authorizationStatus, AuthorizationStatus::Denied);
  EXPECT_EQ(center.settings().alertSetting, NotificationSetting::Disabled);
  // Once denied, later requests are refused without asking.
  center.setAuthorizationAnswer(AuthorizationAnswer::Allow);
  // The answer is now Allow, yet the request fails, because the earlier denial is what decides.
  EXPECT_FALSE(request(center, Option::Alert));

  UserNotificationCenter other;
  // No answer was set on this centre, so this also shows that a new one grants by default.
  EXPECT_TRUE(request(other, Option::Alert | Option::Sound));
  auto settings = other.settings();
  EXPECT_EQ(settings.authorizationStatus, AuthorizationStatus::Authorized);
  EXPECT_EQ(settings.alertSetting, NotificationSetting::Enabled);
  EXPECT_EQ(settings.soundSetting, NotificationSetting::Enabled);
  // Being authorised enables just the options that were asked for; badge and critical alerts were
  // not among them.
  EXPECT_EQ(settings.badgeSetting, NotificationSetting::Disabled);
  EXPECT_EQ(settings.criticalAlertSetting, NotificationSetting::Disabled);
  // A new option is asked for again; a refusal keeps what was granted.
  other.setAuthorizationAnswer(AuthorizationAnswer::Deny);
  EXPECT_FALSE(request(other, Option::CriticalAlert));
  EXPECT_EQ(other.settings().authorizationStatus, AuthorizationStatus::Authorized);
  // The answer is still Deny, but Alert was granted earlier, so the request succeeds without a new
  // question.
  EXPECT_TRUE(request(other, Option::Alert));
}

// With the answer Ask, a request stays open until answerAuthorization settles it. The asker shows
// the question and the second callback takes it away again.
TEST(UserNotificationCenterTest, AskedQuestionsWaitForTheAnswerAndDismissTheirDialog) {
  UserNotificationCenter center;
  center.setAuthorizationAnswer(AuthorizationAnswer::Ask);
  std::vector<unsigned> asked;
  int dismissed = 0;
  center.setAuthorizationAsker([&](unsigned options) { asked.push_back(options); }, [&] { ++dismissed; });
  EXPECT_FALSE(center.answerAuthorization(true));  // nothing asked yet
  std::optional<bool> granted;
  center.requestAuthorization(Option::Alert, [&](bool g, std::optional<std::string>) { granted = g; });
  // Nothing has been pumped yet, so the asker must have been called within requestAuthorization
  // itself.
  EXPECT_EQ(asked, std::vector<unsigned>{Option::Alert});
  // Running the queued tasks gives a premature answer its chance to arrive; `granted` must still
  // be empty afterwards.
  lumora::dispatch::pumpPending();
  EXPECT_FALSE(granted);
  EXPECT_TRUE(center.answerAuthorization(true));
  // Again without pumping: answerAuthorization calls the waiting completion before it returns.
  EXPECT_EQ(granted, true);
  EXPECT_EQ(dismissed, 1);
}

TEST(UserNotificationCenterTest, LocalRequestsNeedAPositiveIntervalAndReplaceTheirNamesake) {
  UserNotificationCenter center;
  struct Case {
    // An interval must be above zero, and a repeating one needs more than that: 30 is refused and
    // 60 accepted, while a single 0.1 is fine.
    double interval;
    bool repeats;
    bool accepted;
  } cases[] = {{0.1, false, true}, {0, false, false}, {-1, false, false}, {30, true, false}, {60, true, true}};
  for (const auto& c : cases) {
    lumora::NotificationRequest r;
    r.identifier = "r";
    r.trigger = {lumora::NotificationTriggerKind::TimeInterval, c.interval, c.repeats};
    // The outer optional tells whether the completion has run, the inner one holds its error. An
    // accepted request therefore ends as a filled outer optional around an empty inner one.
    std::optional<std::optional<std::string>> outcome;
    center.addNotificationRequest(r, [&](std::optional<std::string> e) { outcome = e; });
    lumora::dispatch::pumpUntil([&] { return outcome.has_value(); });
    EXPECT_EQ(!outcome->has_value(), c.accepted) << c.interval << (c.repeats ? " repeating" : "");
  }
  // One pending request under the identifier, the last accepted one.
  auto pending = center.pendingRequests();
  ASSERT_EQ(pending.size(), 1u);
  // Two cases were accepted under "r", first 0.1 without repeating and then 60 with it. The
  // repeating one being left shows that the later request replaced the earlier, and that the
  // refused ones in between did not disturb it.
  EXPECT_TRUE(pending[0].trigger.repeats);
  center.reset();
  EXPECT_TRUE(center.pendingRequests().empty());
}

// Each row pairs the words of a command line with the JSON request they must become. The number
// after --repeat turns into a JSON number, whereas the notification's id stays text ("3").
TEST(PushSimArguments, BuildTheRequestsOrExplainTheMistake) {
  struct Case {
    std::vector<std::string> args;
    lumora::Value request;  // null: refused
  } cases[] = {
      {{"push", R"({"a":1})"}, {{"command", "push"}, {"payload", {{"a", 1}}}}},
      {{"push", "[1]"}, nullptr},
      {{"push", "{bad"}, nullptr},
      {{"push", "{}", "--repeat", "1000"}, {{"command", "push"}, {"payload", lumora::Value::object()}, {"repeat", 1000}}},
      {{"push", "{}", "--repeat", "0"}, nullptr},
      {{"push", "{}", "--repeat", "12x"}, nullptr},
      {{"notifications", "list"}, {{"command", "notifications"}, {"action", "list"}}},
      {{"notifications", "tap", "3", "--action", "yes"},
       {{"command", "notifications"}, {"action", "tap"}, {"id", "3"}, {"actionId", "yes"}}},
      {{"notifications", "tap"}, nullptr},
      {{"notifications", "settings"}, {{"command", "notifications"}, {"action", "settings"}}},
      {{"notifications", "answer", "deny"}, {{"command", "notifications"}, {"action", "answer"}, {"answer", "deny"}}},
      {{"notifications", "answer", "maybe"}, nullptr},
      {{"notifications", "list", "--action", "x"}, nullptr},
      {{"push-registration", "fail"}, {{"command", "push-registration"}, {"action", "fail"}}},
      {{"messaging", "rotate-token"}, {{"command", "messaging"}, {"action", "rotate-token"}}},
      {{"messaging", "rotate"}, nullptr},
  };
  for (const auto& c : cases) {
    // A fresh text for each row, so a message left by an earlier mistake cannot satisfy the check
    // that this one was explained.
    std::string error;
    auto parsed = lumora::parseSimArguments(c.args, &error);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    if (c.request.is_null()) {
      EXPECT_FALSE(parsed) << shown;
      EXPECT_FALSE(error.empty()) << shown;
    } else {
      // ASSERT rather than EXPECT, because the next line reads through `parsed`.
      ASSERT_TRUE(parsed) << shown << error;
      EXPECT_EQ(parsed->request, c.request) << shown;
    }
  }
}

}  // namespace
