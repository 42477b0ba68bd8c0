// FirebasePlugin's analytics, trace and installation actions over the offline
// clients: the collection switches and their preferences, consent mapping, events,
// the trace registry, installation ids and the id-changed event.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/firebase/Analytics.h"
#include "platform/firebase/Installations.h"
#include "platform/firebase/Performance.h"
#include "platform/foundation/NotificationCenter.h"
#include "test_firebase_fixture.h"

namespace firebasetest {
namespace {

namespace fb = lumora::firebase;

// A line that does not parse becomes a null entry instead of being dropped, so the size checks
// below count it too. A missing file gives an empty list, because the first getline fails.
std::vector<Value> jsonLines(const std::string& path) {
  std::vector<Value> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(lumora::parseJson(line).value_or(nullptr));
  return lines;
}

// Puts local clients in the plugin's service slots and keeps a pointer to each, so a test can run
// an action and then read its effect from the client or its file. Tests call startPlugin
// themselves, which leaves room to add a service or configuration first.
class FirebaseServicesTest : public FirebaseTest {
 protected:
  void SetUp() override {
    FirebaseTest::SetUp();
    FirebasePlugin::resetServicesForTesting();
    analytics = std::make_shared<fb::LocalAnalytics>(dir.file("fb/events.jsonl"), dir.file("fb/analytics.json"));
    performance = std::make_shared<fb::LocalPerformance>(dir.file("fb/traces.jsonl"));
    installations = std::make_shared<fb::LocalInstallations>(dir.file("fb/installations.json"));
    fb::Analytics::setAnalytics(analytics);
    fb::Performance::setPerformance(performance);
    fb::Installations::setInstallations(installations);
  }
  // The set functions are static, so what they hold outlives the fixture; the nulls keep a later
  // test from reaching these clients.
  void TearDown() override {
    FirebaseTest::TearDown();
    FirebasePlugin::resetServicesForTesting();
    fb::Analytics::setAnalytics(nullptr);
    fb::Performance::setPerformance(nullptr);
    fb::Installations::setInstallations(nullptr);
  }

  // Runs the action and waits for its one answer.
  Answer call(const std::string& action, Value arguments = Value::array()) {
    // The counter goes up before each call, giving C1, C2 and so on, so waitForAnswers can tell
    // this call's answer from an earlier one to the same action.
    const std::string id = "C" + std::to_string(++calls_);
    run(action, std::move(arguments), id);
    auto list = waitForAnswers(id);
    // An EXPECT, since gtest's ASSERT macros cannot stand in a function that returns a value. With
    // no answer, a default Answer goes back and the test carries on after the recorded failure.
    EXPECT_EQ(list.size(), 1u) << action;
    return list.empty() ? Answer{} : list.front();
  }

  // rfind with position 0 can match only at the start, which makes it a prefix test. The order of
  // otherScripts() is kept, and a test below relies on that when it takes back() as the newest
  // event.
  std::vector<std::string> installationEvents() const {
    std::vector<std::string> events;
    for (const auto& script : otherScripts()) {
      if (script.rfind("FirebasePlugin._onInstallationIdChangeCallback(", 0) == 0) events.push_back(script);
    }
    return events;
  }

  std::shared_ptr<fb::LocalAnalytics> analytics;
  std::shared_ptr<fb::LocalPerformance> performance;
  std::shared_ptr<fb::LocalInstallations> installations;
  int calls_ = 0;
};

TEST_F(FirebaseServicesTest, CollectionSwitchesAnswerTheStoredPreferenceAlsoAfterARestart) {
  struct Case {
    const char* set;
    const char* is;
    const char* key;
  } cases[] = {
      {"setAnalyticsCollectionEnabled", "isAnalyticsCollectionEnabled", "FIREBASE_ANALYTICS_COLLECTION_ENABLED"},
      {"setPerformanceCollectionEnabled", "isPerformanceCollectionEnabled", "FIREBASE_PERFORMANCE_COLLECTION_ENABLED"},
      {"setCrashlyticsCollectionEnabled", "isCrashlyticsCollectionEnabled", "FIREBASE_CRASHLYTICS_COLLECTION_ENABLED"},
  };
  startPlugin();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    EXPECT_EQ(call(c.is).message, true) << "seeded on at start-up";
    EXPECT_EQ(call(c.set, {false}).status, LMRCommandStatusOK);
    EXPECT_EQ(call(c.is).message, false);
  }
  EXPECT_FALSE(analytics->isCollectionEnabled());
  EXPECT_FALSE(performance->isDataCollectionEnabled());

  // After a restart every switch stays off: the configuration only gives defaults, and
  // a stored choice is not a default to seed over, whether the configuration says
  // true, false or nothing.
  for (const Value& configuration :
       {Value(nullptr), Value{{"FIREBASE_ANALYTICS_COLLECTION_ENABLED", false}},
        Value{{"FIREBASE_ANALYTICS_COLLECTION_ENABLED", true}, {"FIREBASE_PERFORMANCE_COLLECTION_ENABLED", true},
              {"FirebaseCrashlyticsCollectionEnabled", true}}}) {
    SCOPED_TRACE(configuration.dump());
    resetAll();
    // The configuration has to be in place before startPlugin, which takes defaults from it. In
    // turn it is absent, an explicit false for analytics, and true for all three switches; the
    // stored false must win each time.
    googlePlist = configuration;
    startPlugin();
    for (const auto& c : cases) EXPECT_EQ(call(c.is).message, false) << c.is;
  }
  EXPECT_EQ(call("setAnalyticsCollectionEnabled", {"yes"}).status, LMRCommandStatusOK);
  EXPECT_EQ(call("isAnalyticsCollectionEnabled").message, true) << "a text is read by the platform's rule";
}

// A pair passes only if both halves are known: SOMETHING_ELSE fails on its type and AD_USER_DATA
// on its status MAYBE. Neither spoils the call, which answers OK and applies the one good pair.
TEST_F(FirebaseServicesTest, ConsentPassesOnlyKnownTypesAndStatuses) {
  startPlugin();
  EXPECT_EQ(call("setAnalyticsConsentMode",
                 {{{"AD_STORAGE", "DENIED"}, {"SOMETHING_ELSE", "GRANTED"}, {"AD_USER_DATA", "MAYBE"}}})
                .status,
            LMRCommandStatusOK);
  EXPECT_EQ(analytics->consent(), (std::map<fb::ConsentType, fb::ConsentStatus>{
                                      {fb::ConsentType::AdStorage, fb::ConsentStatus::Denied}}));
}

TEST_F(FirebaseServicesTest, EventsScreenViewsUserIdAndPropertiesReachTheReporter) {
  startPlugin();
  // Must exist before the actions run, as the refusal of the reserved event shows in the log while
  // the action itself answers OK.
  lumora::LogCapture log;
  for (auto [action, arguments] : std::vector<std::pair<std::string, Value>>{
           {"logEvent", {"select_item", {{"item", "A"}}}},
           {"logEvent", {"firebase_reserved"}},
           {"setScreenName", {"Home"}},
           {"setUserId", {"user-7"}},
           {"setUserProperty", {"tier", 3}},
           {"logEvent", {"after"}},
           {"initiateOnDeviceConversionMeasurement", {{{"phoneNumber", "+15551234567"}}}},
       }) {
    EXPECT_EQ(call(action, arguments).status, LMRCommandStatusOK) << action;
  }
  EXPECT_TRUE(log.containsSubstring("event \"firebase_reserved\" refused"));
  auto lines = jsonLines(dir.file("fb/events.jsonl"));
  // Seven actions leave three lines: select_item, the screen view and "after". The reserved name
  // is refused, and the user id, property and conversion data write no line of their own.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["params"], Value({{"item", "A"}}));
  EXPECT_EQ(lines[1]["name"], "screen_view");
  EXPECT_EQ(lines[1]["params"], Value({{"screen_name", "Home"}}));
  // The id and property were set before "after" was logged and travel with that event. The
  // property went in as the number 3 and comes out as the text "3".
  EXPECT_EQ(lines[2]["userId"], "user-7");
  EXPECT_EQ(lines[2]["userProperties"], Value({{"tier", "3"}}));
  EXPECT_TRUE(analytics->conversionMeasurement().contains("phone"));
}

// One hit is counted before the second start of "load" and one after it; a total of 2 shows that
// the second start left the running trace alone, where a replacement would have ended with 1.
TEST_F(FirebaseServicesTest, TracesKeepTheFirstOfANameAndAnswerTraceNotFoundOnceStopped) {
  startPlugin();
  EXPECT_EQ(call("startTrace", {"load"}).status, LMRCommandStatusOK);
  EXPECT_EQ(call("incrementCounter", {"load", "hits"}).status, LMRCommandStatusOK);
  EXPECT_EQ(call("startTrace", {"load"}).status, LMRCommandStatusOK);
  EXPECT_EQ(call("incrementCounter", {"load", "hits"}).status, LMRCommandStatusOK);
  EXPECT_EQ(call("stopTrace", {"load"}).status, LMRCommandStatusOK);
  struct Case {
    const char* action;
    Value arguments;
  } refused[] = {{"incrementCounter", {"load", "hits"}}, {"stopTrace", {"load"}}, {"stopTrace", {"never"}}};
  // Once stopped, "load" is unknown again, so a counter or second stop gets the same error as
  // "never", which was not started at all.
  for (const auto& c : refused) {
    auto answer = call(c.action, c.arguments);
    EXPECT_EQ(answer.status, LMRCommandStatusError) << c.action;
    EXPECT_EQ(answer.message, "Trace not found") << c.action;
  }
  auto lines = jsonLines(dir.file("fb/traces.jsonl"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["name"], "load");
  EXPECT_EQ(lines[0]["counters"], Value({{"hits", 2}}));
  EXPECT_GE(lines[0]["end"].get<std::int64_t>(), lines[0]["start"].get<std::int64_t>());

  // With collection off a trace still runs but nothing is written.
  EXPECT_EQ(call("setPerformanceCollectionEnabled", {false}).status, LMRCommandStatusOK);
  call("startTrace", {"quiet"});
  // An OK here means the trace was registered although collection is off, since an unknown name
  // would answer an error. The file still holds just the line for "load".
  EXPECT_EQ(call("stopTrace", {"quiet"}).status, LMRCommandStatusOK);
  EXPECT_EQ(jsonLines(dir.file("fb/traces.jsonl")).size(), 1u);
}

TEST_F(FirebaseServicesTest, InstallationIdTokenAndDeletionWithTheChangeEventOncePerNewId) {
  startPlugin();
  auto id = call("getInstallationId");
  ASSERT_EQ(id.status, LMRCommandStatusOK);
  EXPECT_TRUE(fb::LocalInstallations::isValidFID(id.message.get<std::string>()));
  EXPECT_EQ(call("getId").message, id.message);
  auto token = call("getInstallationToken");
  ASSERT_EQ(token.status, LMRCommandStatusOK);
  EXPECT_TRUE(installations->verifiedClaims(token.message.get<std::string>()));

  // The first id was announced when it was made; a second notice with the same id sends nothing.
  lumora::dispatch::pumpUntil([&] { return installationEvents().size() == 1; }, std::chrono::seconds(5));
  ASSERT_EQ(installationEvents(), std::vector<std::string>{"FirebasePlugin._onInstallationIdChangeCallback('" +
                                                           id.message.get<std::string>() + "')"});
  // Nothing is checked right here, because an event that is not sent cannot be waited for. The
  // count of 2 further down covers it: a repeat for the old id would make it 3.
  lumora::NotificationCenter::defaultCenter().post(fb::kInstallationIDDidChangeNotification);

  EXPECT_EQ(call("deleteInstallationId").status, LMRCommandStatusOK);
  auto renewed = call("getInstallationId").message.get<std::string>();
  EXPECT_NE(renewed, id.message.get<std::string>());
  // Waits for at least two, so that a surplus event ends the wait as well; the exact count is
  // taken only after settle().
  lumora::dispatch::pumpUntil([&] { return installationEvents().size() >= 2; }, std::chrono::seconds(5));
  settle();
  // A repeated event for the old id would sit before this one.
  ASSERT_EQ(installationEvents().size(), 2u);
  EXPECT_EQ(installationEvents().back(), "FirebasePlugin._onInstallationIdChangeCallback('" + renewed + "')");
  EXPECT_EQ(FirebasePlugin::lastInstallationId(), renewed);
}

}  // namespace
}  // namespace firebasetest

#include "platform/firebase/RemoteConfig.h"

namespace firebasetest {
namespace {

TEST_F(FirebaseServicesTest, RemoteConfigurationActions) {
  auto backend = std::make_shared<fb::LocalRemoteConfigBackend>();
  backend->setParameter("remote_only", "r");
  backend->setParameter("shared", "from remote");
  // Installed before startPlugin and cleared at the end of the test, because the fixture's
  // TearDown does not reset this service.
  fb::RemoteConfig::setRemoteConfig(std::make_shared<fb::RemoteConfig>(dir.file("fb/rc.json"), backend));
  startPlugin();

  auto info = call("getInfo").message;
  // Nothing has been fetched yet, so the time is null and the status 0; after the fetches below
  // they are an integer and 1.
  EXPECT_EQ(info, Value({{"configSettings", {{"minimumFetchInterval", 43200}, {"fetchTimeout", 60}}},
                         {"fetchTimeMillis", nullptr},
                         {"lastFetchStatus", 0}}));
  EXPECT_EQ(call("getAll").message, Value::object());

  EXPECT_EQ(call("setDefaults", {{{"shared", "default"}, {"flag", false}}}).status, LMRCommandStatusOK);
  // Values come back as text: the default false reads as "0".
  EXPECT_EQ(call("getAll").message, Value({{"shared", "default"}, {"flag", "0"}}));
  EXPECT_EQ(call("fetch").status, LMRCommandStatusOK);
  EXPECT_EQ(call("activateFetched").message, true);
  // getAll lists the default keys only, with their current values.
  EXPECT_EQ(call("getAll").message, Value({{"shared", "from remote"}, {"flag", "0"}}));
  // remote_only is active but has no default, so getAll leaves it out while getValue finds it. A
  // key known nowhere gives empty text, not an error.
  EXPECT_EQ(call("getValue", {"remote_only"}).message, "r");
  EXPECT_EQ(call("getValue", {"nothing"}).message, "");

  // Throttled: an error without a message.
  auto throttled = call("fetch");
  // The fetch a few steps earlier lies within the minimum interval of 43200, so this one is
  // refused; passing 0 below replaces that interval for one call.
  EXPECT_EQ(throttled.status, LMRCommandStatusError);
  EXPECT_TRUE(throttled.message.is_null());
  EXPECT_EQ(call("fetchAndActivate").message, true) << "pre-fetched data counts as success";
  EXPECT_EQ(call("fetch", {0}).status, LMRCommandStatusOK) << "an expiration of 0 fetches at once";

  EXPECT_EQ(call("setConfigSettings", {10, nullptr}).status, LMRCommandStatusOK);
  info = call("getInfo").message;
  // The first argument is the fetch timeout, now 10 in place of 60; the null in second place
  // leaves the minimum interval at 43200.
  EXPECT_EQ(info["configSettings"], Value({{"minimumFetchInterval", 43200}, {"fetchTimeout", 10}}));
  EXPECT_TRUE(info["fetchTimeMillis"].is_number_integer());
  EXPECT_EQ(info["lastFetchStatus"], 1);

  auto reset = call("resetRemoteConfig");
  EXPECT_EQ(reset.status, LMRCommandStatusError);
  EXPECT_EQ(reset.message, "resetRemoteConfig is not currently available on iOS");
  fb::RemoteConfig::setRemoteConfig(nullptr);
}

}  // namespace
}  // namespace firebasetest

#include "platform/firebase/Crashlytics.h"

namespace firebasetest {
namespace {

// Adds a crash client to the other services. Both overrides call the base first, so the plugin's
// service state is cleared before this client goes in and again before it is taken out.
class FirebaseCrashTest : public FirebaseServicesTest {
 protected:
  void SetUp() override {
    FirebaseServicesTest::SetUp();
    crashlytics = std::make_shared<fb::LocalCrashlytics>(dir.file("fb/Crashlytics"));
    fb::Crashlytics::setCrashlytics(crashlytics);
  }
  void TearDown() override {
    FirebaseServicesTest::TearDown();
    fb::Crashlytics::setCrashlytics(nullptr);
  }
  std::shared_ptr<fb::LocalCrashlytics> crashlytics;
};

TEST_F(FirebaseCrashTest, EveryCrashActionButTheSwitchRefusesWhileCollectionIsOff) {
  startPlugin();
  EXPECT_EQ(call("isCrashlyticsCollectionEnabled").message, true);
  EXPECT_EQ(call("didCrashOnPreviousExecution").message, false);
  EXPECT_EQ(call("setCrashlyticsCollectionEnabled", {false}).status, LMRCommandStatusOK);
  EXPECT_EQ(call("isCrashlyticsCollectionEnabled").message, false);
  struct Case {
    const char* action;
    Value arguments;
    const char* text;
  } cases[] = {
      {"didCrashOnPreviousExecution", Value::array(),
       "Cannot query didCrashOnPreviousExecution - Crashlytics collection is disabled"},
      {"logError", {"boom"}, "Cannot log error - Crashlytics collection is disabled"},
      {"logMessage", {"line"}, "Cannot log message - Crashlytics collection is disabled"},
      {"setCrashlyticsCustomKey", {"k", "v"}, "Cannot set custom key/valuee - Crashlytics collection is disabled"},
      {"setCrashlyticsUserId", {"u"}, "Cannot set user ID - Crashlytics collection is disabled"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.action, c.arguments);
    EXPECT_EQ(answer.status, LMRCommandStatusError) << c.action;
    EXPECT_EQ(answer.message, c.text) << c.action;
  }
  EXPECT_TRUE(crashlytics->reports().empty());
  // Refusing must also mean storing nothing: no key, no log line, and no user id, whose field is
  // missing from the expected object altogether.
  EXPECT_EQ(crashlytics->context(), Value({{"customKeys", Value::object()}, {"logs", Value::array()}}));
}

TEST_F(FirebaseCrashTest, ErrorsWithAndWithoutScriptFramesAndTheirContext) {
  startPlugin();
  // Keys, user id and log lines come first, so that the reports made afterwards carry them. The
  // calls with an empty argument list are accepted and store empty text for key, value and
  // message.
  for (auto [action, arguments] : std::vector<std::pair<std::string, Value>>{
           {"setCrashlyticsCustomKey", {"plan", "pro"}},
           {"setCrashlyticsCustomKey", Value::array()},
           {"setCrashlyticsUserId", {"user-9"}},
           {"logMessage", {"opened cart"}},
           {"logMessage", Value::array()},
           {"logError", {"Payment failed"}},
           {"logError", {"TypeError: x is undefined", nullptr}},
           {"logError",
            {"ReferenceError: y",
             {{{"functionName", "pay"}, {"fileName", "cart.js"}, {"lineNumber", "12"}},
              {{"functionName", "onClick"}, {"fileName", "ui.js"}, {"lineNumber", 3}}}}},
       }) {
    EXPECT_EQ(call(action, arguments).status, LMRCommandStatusOK) << action << arguments.dump();
  }
  auto empty = call("logError", {nullptr});
  EXPECT_EQ(empty.status, LMRCommandStatusError);
  EXPECT_EQ(empty.message, "Cannot log error - error message is empty");

  auto reports = crashlytics->reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0]["type"], "error");
  EXPECT_EQ(reports[0]["domain"], "Payment failed");
  EXPECT_EQ(reports[1]["domain"], "TypeError: x is undefined") << "a null second argument counts as absent";
  // Script frames turn the report from an error into an exception: the name is then fixed text and
  // the message moves from domain to reason.
  EXPECT_EQ(reports[2]["type"], "exception");
  EXPECT_EQ(reports[2]["name"], "Uncaught Javascript exception");
  EXPECT_EQ(reports[2]["reason"], "ReferenceError: y");
  // functionName and fileName become symbol and file, and the line is an integer whether it came
  // as the text "12" or the number 3.
  EXPECT_EQ(reports[2]["frames"], Value::array({Value{{"symbol", "pay"}, {"file", "cart.js"}, {"line", 12}},
                                                Value{{"symbol", "onClick"}, {"file", "ui.js"}, {"line", 3}}}));
  EXPECT_EQ(reports[2]["customKeys"], Value({{"plan", "pro"}, {"", ""}}));
  EXPECT_EQ(reports[2]["userId"], "user-9");
  EXPECT_EQ(reports[2]["logs"], Value::array({"opened cart", ""}));
}

}  // namespace
}  // namespace firebasetest

#include "platform/firebase/Functions.h"

namespace firebasetest {
namespace {

TEST_F(FirebaseServicesTest, CallableFunctionsAnswerTheirDataOrTheErrorText) {
  dir.write("functions/index.js", R"JS(
    exports.greet = (data) => ({ greeting: "Hello " + data.name });
    exports.count = (data) => data.length;
    exports.refuse = () => { throw { code: "failed-precondition", message: "not ready", details: [1] }; };
  )JS");
  fb::Functions::setFunctions(std::make_shared<fb::EmbeddedFunctions>(dir.file("functions/index.js")));
  startPlugin();
  struct Case {
    Value arguments;
    unsigned status;
    Value message;
  } cases[] = {
      {{"greet", {{"name", "Ada"}}}, LMRCommandStatusOK, {{"greeting", "Hello Ada"}}},
      {{"count", {1, 2, 3}}, LMRCommandStatusOK, 3},
      {{"refuse"}, LMRCommandStatusError, "not ready"},
      {{"absent", nullptr}, LMRCommandStatusError, "NOT_FOUND"},
  };
  // Of the object that refuse throws, only the message text reaches the script, not its code or
  // details; a name with no export answers NOT_FOUND.
  for (const auto& c : cases) {
    auto answer = call("functionsHttpsCallable", c.arguments);
    EXPECT_EQ(answer.status, c.status) << c.arguments.dump();
    EXPECT_EQ(answer.message, c.message) << c.arguments.dump();
  }
  fb::Functions::setFunctions(nullptr);
}

}  // namespace
}  // namespace firebasetest
