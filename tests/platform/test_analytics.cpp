// The offline analytics reporter: the service's naming rules, what is recorded
// (JSON lines with time and session) and what the collection switch and consent
// keep out.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/firebase/Analytics.h"
#include "platform/foundation/Log.h"
#include "support/TempDir.h"

using lumora::Value;
using lumora::firebase::AnalyticsRules;
using lumora::firebase::ConsentStatus;
using lumora::firebase::ConsentType;
using lumora::firebase::LocalAnalytics;

namespace {

// Checks the offline reporter at three levels: the static naming rules, the events file it writes,
// and the debug command that serves its events. The rule tests walk tables of accepted and refused
// input. The recording tests drive a reporter on files in a temporary directory and read them back
// through linesOf, which turns an unparsable line into null so that it still counts. The debug
// view test installs its reporter in the process-wide Analytics, and clears it again at the end.
std::vector<Value> linesOf(const std::string& path) {
  std::vector<Value> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(lumora::parseJson(line).value_or(nullptr));
  return lines;
}

// Limits are tested in pairs, the longest accepted value next to one that is a single step too
// long: 40 and 41 characters for event and parameter names, 100 and 101 for text values, 25 and 26
// for the number of parameters.
TEST(AnalyticsRulesTest, EventNamesAndParametersFollowTheServiceRules) {
  Value tooMany = Value::object();
  for (int i = 0; i < 26; ++i) tooMany["p" + std::to_string(i)] = i;
  Value twentyFive = tooMany;
  // Removing p0 from the 26 entries p0 to p25 leaves exactly 25, the largest accepted set.
  twentyFive.erase("p0");
  struct Case {
    std::string name;
    Value params;
    bool accepted;
  } cases[] = {
      {"purchase", nullptr, true},
      {"a", Value::object(), true},
      {std::string(40, 'e'), nullptr, true},
      {std::string(41, 'e'), nullptr, false},
      {"", nullptr, false},
      {"1st_event", nullptr, false},
      {"_event", nullptr, false},
      {"has space", nullptr, false},
      {"has-dash", nullptr, false},
      {"caf\xC3\xA9", nullptr, false},
      {"firebase_thing", nullptr, false},
      {"google_thing", nullptr, false},
      {"ga_thing", nullptr, false},
      {"session_start", nullptr, false},
      {"first_open", nullptr, false},
      {"screen_view", {{"screen_name", "home"}}, true},
      {"ok", twentyFive, true},
      {"ok", tooMany, false},
      {"ok", {{std::string(40, 'p'), 1}}, true},
      {"ok", {{std::string(41, 'p'), 1}}, false},
      {"ok", {{"firebase_p", 1}}, false},
      {"ok", {{"9p", 1}}, false},
      {"ok", {{"text", std::string(100, 'x')}}, true},
      // 100 characters of two bytes each still fit.
      {"ok", {{"text", [] { std::string s; for (int i = 0; i < 100; ++i) s += "\xC3\xA9"; return s; }()}}, true},
      {"ok", {{"text", std::string(101, 'x')}}, false},
      {"ok", {{"nested", {{"a", 1}}}}, false},
      {"ok", {{"items", Value::array({Value{{"item_id", "A"}}})}}, true},
      {"ok", {{"list", Value::array({1})}}, false},
      {"ok", {{"flag", true}, {"n", 2.5}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.params.dump());
    // Both checks return something that tests true when they refuse, so a row counts as accepted
    // only if neither does. A refused name skips the parameter check.
    bool accepted = !AnalyticsRules::checkEventName(c.name) && !AnalyticsRules::checkParameters(c.params);
    EXPECT_EQ(accepted, c.accepted);
  }
  // User properties have tighter limits than events: 24 characters for the name and 36 for the
  // value.
  struct PropertyCase {
    std::string name, value;
    bool accepted;
  } properties[] = {
      {"favourite_food", "pizza", true},          {std::string(24, 'u'), "v", true},
      {std::string(25, 'u'), "v", false},         {"user_id", "v", false},
      {"first_open_time", "v", false},            {"ga_prop", "v", false},
      {"prop", std::string(36, 'v'), true},       {"prop", std::string(37, 'v'), false},
  };
  for (const auto& c : properties) {
    SCOPED_TRACE(c.name);
    bool accepted =
        !AnalyticsRules::checkUserPropertyName(c.name) && !AnalyticsRules::checkUserPropertyValue(c.value);
    EXPECT_EQ(accepted, c.accepted);
  }
}

TEST(LocalAnalyticsTest, AcceptedEventsAreJsonLinesWithTimeSessionUserAndProperties) {
  lumora::test::TempDir dir;
  LocalAnalytics analytics(dir.file("f/events.jsonl"), dir.file("f/state.json"));
  // Has to exist before the refused event is logged, or the message checked below would be missed.
  lumora::LogCapture log;
  analytics.logEvent("level_up", {{"level", 3}});
  analytics.logEvent("bad name", nullptr);
  EXPECT_TRUE(log.contains("Firebase Analytics: event \"bad name\" refused: the event name may hold only letters, "
                           "digits and underscores"));
  analytics.setUserID("u-1");
  // The value comes first and the name second: this sets tier to gold.
  analytics.setUserProperty("gold", "tier");
  // user_id is a reserved name, so this call must leave no trace; the exact match on
  // userProperties below would fail if it did.
  analytics.setUserProperty("refused", "user_id");
  analytics.logEvent("purchase", nullptr);
  // An empty value removes the property. As it was the only one, the next record has no
  // userProperties key at all, rather than an empty object.
  analytics.setUserProperty(std::nullopt, "tier");
  analytics.logEvent("purchase", nullptr);

  auto lines = linesOf(analytics.eventsFile());
  // Four events were logged and the badly named one was dropped.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["name"], "level_up");
  EXPECT_EQ(lines[0]["params"], Value({{"level", 3}}));
  EXPECT_TRUE(lines[0]["time"].is_number_integer());
  EXPECT_EQ(lines[0]["session"], lines[2]["session"]);
  // The user was set after this event; a record carries the state at the time of logging and is
  // not updated later.
  EXPECT_FALSE(lines[0].contains("userId"));
  EXPECT_EQ(lines[1]["userId"], "u-1");
  EXPECT_EQ(lines[1]["userProperties"], Value({{"tier", "gold"}}));
  EXPECT_FALSE(lines[2].contains("userProperties"));
  // The bound is exclusive: of events 1, 2 and 3, only the third comes after 2, and asking after 0
  // starts at the first.
  EXPECT_EQ(analytics.eventsAfter(2).size(), 1u);
  EXPECT_EQ(analytics.eventsAfter(0).front().record, lines[0]);
}

TEST(LocalAnalyticsTest, NothingIsRecordedWhileCollectionIsOffOrStorageDeniedAndBothPersist) {
  lumora::test::TempDir dir;
  const std::string events = dir.file("events.jsonl"), state = dir.file("state.json");
  {
    // Each reporter lives in its own scope, so the next one can know the settings only from the
    // state file.
    LocalAnalytics analytics(events, state);
    analytics.setAnalyticsCollectionEnabled(false);
    analytics.logEvent("off", nullptr);
    // User properties are ignored as well while collection is off, not just events.
    analytics.setUserProperty("p", "v");
    EXPECT_TRUE(analytics.userProperties().empty());
  }
  {
    LocalAnalytics analytics(events, state);
    EXPECT_FALSE(analytics.isCollectionEnabled());
    // Collection is switched back on first, so that the denied consent alone must keep the next
    // events out.
    analytics.setAnalyticsCollectionEnabled(true);
    analytics.setConsent({{ConsentType::AnalyticsStorage, ConsentStatus::Denied}});
    analytics.logEvent("denied", nullptr);
    // Changes only the consent for ad storage. The earlier denial for analytics storage has to
    // stay in force, which shows that setConsent merges into the known choices instead of
    // replacing them.
    analytics.setConsent({{ConsentType::AdStorage, ConsentStatus::Denied}});
    analytics.logEvent("still_denied", nullptr);
  }
  LocalAnalytics analytics(events, state);
  EXPECT_EQ(analytics.consent().at(ConsentType::AnalyticsStorage), ConsentStatus::Denied);
  analytics.setConsent({{ConsentType::AnalyticsStorage, ConsentStatus::Granted}});
  analytics.logEvent("granted", nullptr);
  auto lines = linesOf(events);
  // Of the four events logged by the three reporters, only the one after consent was granted may
  // reach the file.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["name"], "granted");
}

}  // namespace

#include "platform/sim/ServicesSimHandlers.h"
#include "platform/sim/SimCommand.h"

namespace {

TEST(AnalyticsSimTest, TheDebugViewGetsTheEventsAfterTheLastOneItSaw) {
  lumora::test::TempDir dir;
  auto analytics = std::make_shared<LocalAnalytics>("", "");
  // The handlers are not given the reporter directly, so it has to be installed here before the
  // first request.
  lumora::firebase::Analytics::setAnalytics(analytics);
  lumora::SimServer server("org.lumora.analytics", dir.file("sock"));
  lumora::addServicesSimHandlers(server);
  // Requests are answered in process, without a client connecting to the socket. value() throws if
  // the reply is not valid JSON.
  auto ask = [&](const Value& request) { return lumora::parseJson(server.answerLine(request.dump())).value(); };

  analytics->logEvent("first", nullptr);
  analytics->logEvent("second", {{"n", 1}});
  auto all = ask({{"command", "analytics"}});
  ASSERT_EQ(all["events"].size(), 2u);
  EXPECT_EQ(all["events"][1]["name"], "second");
  EXPECT_EQ(all["events"][1]["params"], Value({{"n", 1}}));
  analytics->logEvent("third", nullptr);
  // The last mark of one reply goes into the next request as after, so a poller gets each event
  // once: here just third, without first and second.
  auto next = ask({{"command", "analytics"}, {"after", all["last"]}});
  ASSERT_EQ(next["events"].size(), 1u);
  EXPECT_EQ(next["events"][0]["name"], "third");
  // A caller that is up to date gets an empty list and not an error.
  EXPECT_EQ(ask({{"command", "analytics"}, {"after", next["last"]}})["events"].size(), 0u);
  // A mark that is not a number is refused.
  EXPECT_EQ(ask({{"command", "analytics"}, {"after", "x"}})["ok"], false);

  std::string error;
  auto follow = lumora::parseSimArguments({"analytics"}, &error);
  ASSERT_TRUE(follow) << error;
  // The bare command follows new events; with list the follow key is left out altogether, not set
  // to false.
  EXPECT_EQ(follow->request["follow"], true);
  auto list = lumora::parseSimArguments({"analytics", "list"}, &error);
  ASSERT_TRUE(list) << error;
  EXPECT_FALSE(list->request.contains("follow"));
  // The installed reporter is shared by the whole process, so it is removed to keep it out of
  // later tests.
  lumora::firebase::Analytics::setAnalytics(nullptr);
}

}  // namespace
