// The Firebase plugin's core: start-up, pending scripts, configuration flags and
// preference seeding, script escaping, ids and the result helpers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "platform/firebase/AuthClient.h"
#include "test_firebase_fixture.h"

namespace firebasetest {
namespace {

// Start-up itself produces a script here: with messaging disabled in the configuration, the plugin
// logs a console line that has to wait in the pending queue until start-up ends.
TEST_F(FirebaseTest, ScriptsQueuedDuringStartUpRunOnceInOrderAndLaterOnesAtOnce) {
  // Set before startPlugin because the configuration is read during start-up.
  googlePlist = {{"KESTREL_IOS_FCM_ENABLED", false}};
  lumora::LogCapture log;
  startPlugin();
  lumora::dispatch::pumpUntil([&] { return !otherScripts().empty(); });
  settle();
  // The log line made during start-up waited for the end of start-up.
  EXPECT_EQ(otherScripts(), std::vector<std::string>{
                                "console.info(\"FirebasePlugin[native]: Firebase Cloud Messaging is disabled, see "
                                "IOS_FCM_ENABLED variable of the plugin\")"});
  EXPECT_TRUE(log.contains("FirebasePlugin[native] Executing 1 pending global JS calls"));
  EXPECT_TRUE(log.contains("Starting Firebase plugin"));
  EXPECT_FALSE(plugin->isFCMEnabled());

  // Start-up is over, so this script must bypass the queue. The explicit flush after it then finds
  // nothing, which is what the "No pending" log line proves; had after() been queued, the flush
  // would have reported one pending call instead.
  plugin->executeGlobalJavascript("after()");
  plugin->executePendingGlobalJavascript();
  lumora::dispatch::pumpUntil([&] { return otherScripts().size() == 2; });
  EXPECT_EQ(otherScripts().back(), "after()");
  EXPECT_TRUE(log.contains("FirebasePlugin[native] No pending global JS calls"));
}

// Numbers count as true unless zero, while text counts as true only when it is exactly lower-case
// "true". So 1 is true, but "1", "YES" and "TRUE" are all false.
TEST_F(FirebaseTest, ConfigurationFlagsReadNumbersAsBooleansAndOnlyTheTextTrue) {
  googlePlist = {{"bool-true", true}, {"bool-false", false}, {"one", 1},     {"zero", 0},
                 {"text-true", "true"}, {"text-YES", "YES"},  {"text-1", "1"}, {"text-TRUE", "TRUE"}};
  startPlugin();
  // For each key that is present, the default is the opposite of the expected result, so a lookup
  // that fell back to the default would fail. The absent key is tried with both defaults and must
  // return each unchanged.
  struct Case {
    const char* key;
    bool defaultValue;
    bool expected;
  } cases[] = {{"absent", true, true},      {"absent", false, false},    {"bool-true", false, true},
               {"bool-false", true, false}, {"one", false, true},        {"zero", true, false},
               {"text-true", false, true},  {"text-YES", true, false},   {"text-1", true, false},
               {"text-TRUE", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(plugin->getGooglePlistFlagWithDefaultValue(c.key, c.defaultValue), c.expected);
  }
  // A preference has no default argument: one that was never stored reads as false.
  EXPECT_FALSE(plugin->getPreferenceFlag("NEVER_STORED"));
}

TEST_F(FirebaseTest, StartUpSeedsTheCollectionPreferencesAndKeepsWhatAFalseFlagWouldOverwrite) {
  const char* preferenceKeys[] = {"FIREBASE_ANALYTICS_COLLECTION_ENABLED",
                                  "FIREBASE_PERFORMANCE_COLLECTION_ENABLED",
                                  "FIREBASE_CRASHLYTICS_COLLECTION_ENABLED",
                                  "GOOGLE_ANALYTICS_ADID_COLLECTION_ENABLED",
                                  "GOOGLE_ANALYTICS_DEFAULT_ALLOW_ANALYTICS_STORAGE",
                                  "GOOGLE_ANALYTICS_DEFAULT_ALLOW_AD_STORAGE",
                                  "GOOGLE_ANALYTICS_DEFAULT_ALLOW_AD_USER_DATA",
                                  "GOOGLE_ANALYTICS_DEFAULT_ALLOW_AD_PERSONALIZATION_SIGNALS"};
  {
    SCOPED_TRACE("no configuration file: everything on, messaging enabled, nothing logged about it");
    lumora::LogCapture log;
    startPlugin();
    EXPECT_TRUE(plugin->isFCMEnabled());
    // Read through a new UserDefaults on the same path instead of the fixture's own object, so the
    // seeded value must be reachable from the store behind that path.
    for (const char* key : preferenceKeys) EXPECT_TRUE(lumora::UserDefaults(defaults->path()).boolForKey(key)) << key;
    EXPECT_FALSE(log.containsSubstring("GoogleService-Info"));
  }
  // A collection action turned analytics and crash reports off before this start.
  resetAll();
  // Stored before startPlugin, so start-up meets values that already exist instead of an empty
  // store.
  defaults->setBool("FIREBASE_ANALYTICS_COLLECTION_ENABLED", false);
  defaults->setBool("FIREBASE_CRASHLYTICS_COLLECTION_ENABLED", false);
  // The three entries use different forms: text "false", the number 0 and text "true". The
  // Crashlytics entry is also spelled differently from the preference checked for it below.
  googlePlist = {{"FIREBASE_ANALYTICS_COLLECTION_ENABLED", "false"},
                 {"FirebaseCrashlyticsCollectionEnabled", 0},
                 {"FIREBASE_PERFORMANCE_COLLECTION_ENABLED", "true"}};
  startPlugin();
  EXPECT_FALSE(plugin->getPreferenceFlag("FIREBASE_ANALYTICS_COLLECTION_ENABLED"));
  EXPECT_FALSE(plugin->getPreferenceFlag("FIREBASE_CRASHLYTICS_COLLECTION_ENABLED"));
  EXPECT_TRUE(plugin->getPreferenceFlag("FIREBASE_PERFORMANCE_COLLECTION_ENABLED"));
  // This key is neither stored nor configured in this second start, so it gets the same default of
  // true as in the first block.
  EXPECT_TRUE(plugin->getPreferenceFlag("GOOGLE_ANALYTICS_DEFAULT_ALLOW_AD_STORAGE"));
}

// The result is placed between double quotes in a script, so quotes, backslashes and line breaks
// must be escaped. U+2028 and U+2029 are included because older JavaScript engines treat them as
// line ends inside a string literal. Other non-ASCII text passes through unchanged.
TEST(FirebaseEscaping, MakesAnyTextTheExactContentOfADoubleQuotedString) {
  // Expected values are escaped twice, once for C++ and once for JavaScript: "say \\\"hi\\\"" in
  // this table is the text say \"hi\" in the script.
  struct Case {
    std::string text, escaped;
  } cases[] = {
      {"plain", "plain"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"back\\slash", "back\\\\slash"},
      {"\\\"", "\\\\\\\""},  // a backslash before a quote cannot undo the quote's escape
      {"a\nb\rc", "a\\nb\\rc"},
      {"line\u2028para\u2029end", "line\\u2028para\\u2029end"},
      {"\")}; alert(1); //", "\\\")}; alert(1); //"},
      {"é ünï 日本", "é ünï 日本"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FirebasePlugin::escapeJavascriptString(c.text), c.escaped);
  }
}

TEST_F(FirebaseTest, LogHelpersWriteTheSystemLogRawAndThePageConsoleEscaped) {
  startPlugin();
  settle();
  // Scripts left from start-up would count towards the three awaited below, so they are settled
  // and cleared first.
  engine->clearScripts();
  lumora::LogCapture log;
  // Holds a quote, a backslash and a line break, so the raw and the escaped form differ in three
  // places: the system log must contain this string as it is, the console script its escaped form.
  const std::string message = "quote \" backslash \\ break\nend";
  plugin->_logError(message);
  plugin->_logInfo("info");
  plugin->_logMessage("log");
  lumora::dispatch::pumpUntil([&] { return otherScripts().size() == 3; });
  // The parentheses around the vector are needed: the preprocessor would otherwise split the
  // macro's arguments at the commas between the braces.
  EXPECT_EQ(otherScripts(), (std::vector<std::string>{
                                "console.error(\"FirebasePlugin[native]: quote \\\" backslash \\\\ break\\nend\")",
                                "console.info(\"FirebasePlugin[native]: info\")",
                                "console.log(\"FirebasePlugin[native]: log\")"}));
  EXPECT_TRUE(log.contains("FirebasePlugin[native] ERROR: " + message));
  EXPECT_TRUE(log.contains("FirebasePlugin[native] INFO: info"));
  EXPECT_TRUE(log.contains("FirebasePlugin[native] LOG: log"));
}

TEST(FirebaseIds, NeverHandOutAnIdInUseAndStayBelow100000) {
  FirebasePlugin::resetForTesting();
  // Every id but one is taken by a credential or a listener.
  for (std::int64_t id = 0; id < 100000; ++id) {
    // Odd ids go to credentials and even ones to listeners, so generateId finds the single free id
    // only if it checks both registries.
    if (id == 73512) continue;
    (id % 2 ? FirebasePlugin::credentialRegistry() : FirebasePlugin::listenerRegistry()).set(id, std::any());
  }
  EXPECT_EQ(FirebasePlugin::generateId(), 73512);
  // Empties the registries again; with 73512 as the only free id, the loop below would test
  // nothing but that number.
  FirebasePlugin::resetForTesting();
  for (int i = 0; i < 1000; ++i) {
    auto id = FirebasePlugin::generateId();
    ASSERT_GE(id, 0);
    ASSERT_LT(id, 100000);
  }
}

// Both kinds of object share one range of ids, so two saves running at once must not both pick the
// same free number, whether they store into one registry or two.
TEST_F(FirebaseTest, CredentialsAndListenersSavedAtOnceNeverShareAnId) {
  startPlugin();
  auto saveCredential = [this] {
    return plugin->saveAuthCredential(lumora::firebase::AuthCredential::emailPassword("a@b.c", "secret"));
  };
  auto saveListener = [] { return FirebasePlugin::saveFirestoreListener(nullptr); };
  struct Case {
    const char* name;
    std::function<std::int64_t()> first, second;
  } cases[] = {{"a credential and a listener", saveCredential, saveListener},
               {"two credentials", saveCredential, saveCredential}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Id 7 must be free at the start of each case, or the forced collision would not happen.
    FirebasePlugin::credentialRegistry().clear();
    FirebasePlugin::listenerRegistry().clear();
    // The first two draws give the same id, and each waits a moment for the other
    // to draw too: only drawing and storing in one step keeps the second off it.
    std::mutex mutex;
    std::condition_variable drew;
    int draws = 0;
    // With drawing and storing under one lock, the first thread waits out the 300 ms alone, takes
    // 7 and stores it; the second then draws 7, finds it taken and draws again, getting 103. If
    // the steps were separate, both threads would hold 7 before either had stored it. The timeout
    // matters: without it, the correct locking would hang here, since the second thread cannot
    // draw.
    FirebasePlugin::setIdDrawForTesting([&]() -> std::int64_t {
      std::unique_lock lock(mutex);
      const int draw = ++draws;
      drew.notify_all();
      if (draw > 2) return 100 + draw;
      drew.wait_for(lock, std::chrono::milliseconds(300), [&] { return draws >= 2; });
      return 7;
    });
    std::int64_t first = -1, second = -1;
    std::thread one([&] { first = c.first(); });
    std::thread two([&] { second = c.second(); });
    one.join();
    two.join();
    // The hook refers to this iteration's local variables, so it is removed before they go out of
    // scope, and only after both threads have been joined.
    FirebasePlugin::setIdDrawForTesting({});
    EXPECT_NE(first, second);
    // Each id must be in exactly one registry, giving 2. One id shared by a credential and a
    // listener would count 4, but one shared by two credentials would still count 2, which is why
    // the ids are also compared directly.
    std::size_t stored = 0;
    for (auto id : {first, second}) {
      stored += FirebasePlugin::credentialRegistry().contains(id) + FirebasePlugin::listenerRegistry().contains(id);
    }
    EXPECT_EQ(stored, 2u);
  }
}

TEST_F(FirebaseTest, ResultHelpersAnswerTheGivenCallbackWithTheirStatusMessageAndKeepFlag) {
  startPlugin();
  settle();
  // Its callback id differs from every "Other" id below, so a helper that answered the command
  // instead of the callback it was given would be caught.
  LMRInvokedUrlCommand command(Value::array(), "Cmd1", "FirebasePlugin", "x");
  // The expected answer lists callback id, status, message and keep flag. Status 1 is success, 0
  // no result and 9 an error. The handle helpers choose by their optional error: with std::nullopt
  // they send the value, with "e2" they send the error text and drop the value.
  struct Case {
    std::function<void()> send;
    Answer expected;
  } cases[] = {
      {[&] { plugin->sendPluginSuccess(command); }, {"Cmd1", 1, nullptr, false}},
      {[&] { plugin->sendPluginSuccessAndKeepCallback("Other1"); }, {"Other1", 1, nullptr, true}},
      {[&] { plugin->sendPluginNoResult(command, "Other2"); }, {"Other2", 0, nullptr, false}},
      {[&] { plugin->sendPluginNoResultAndKeepCallback(command, "Other3"); }, {"Other3", 0, nullptr, true}},
      {[&] { plugin->sendPluginStringResult("s", command, "Other4"); }, {"Other4", 1, "s", false}},
      {[&] { plugin->sendPluginStringResultAndKeepCallback("s", command, "Other5"); }, {"Other5", 1, "s", true}},
      {[&] { plugin->sendPluginBoolResult(false, command, "Other6"); }, {"Other6", 1, false, false}},
      {[&] { plugin->sendPluginBoolResultAndKeepCallback(true, command, "Other7"); }, {"Other7", 1, true, true}},
      {[&] { plugin->sendPluginDictionaryResult({{"a", 1}}, command, "Other8"); }, {"Other8", 1, {{"a", 1}}, false}},
      {[&] { plugin->sendPluginDictionaryResultAndKeepCallback({{"a", 1}}, command, "Other9"); },
       {"Other9", 1, {{"a", 1}}, true}},
      {[&] { plugin->sendPluginArrayResult(Value::array({1, "x"}), command, "Other10"); },
       {"Other10", 1, Value::array({1, "x"}), false}},
      {[&] { plugin->sendPluginArrayResultAndKeepCallback(Value::array({2}), command, "Other11"); },
       {"Other11", 1, Value::array({2}), true}},
      {[&] { plugin->sendPluginError(command); }, {"Cmd1", 9, nullptr, false}},
      {[&] { plugin->sendPluginErrorWithMessage("bad", command); }, {"Cmd1", 9, "bad", false}},
      {[&] { plugin->sendPluginErrorWithError("client failed", command); }, {"Cmd1", 9, "client failed", false}},
      {[&] { plugin->handleEmptyResultWithPotentialError(std::nullopt, command); }, {"Cmd1", 1, nullptr, false}},
      {[&] { plugin->handleEmptyResultWithPotentialError("e1", command); }, {"Cmd1", 9, "e1", false}},
      {[&] { plugin->handleStringResultWithPotentialError(std::nullopt, command, "r"); }, {"Cmd1", 1, "r", false}},
      {[&] { plugin->handleBoolResultWithPotentialError(std::nullopt, command, true); }, {"Cmd1", 1, true, false}},
      {[&] { plugin->handleBoolResultWithPotentialError("e2", command, true); }, {"Cmd1", 9, "e2", false}},
      {[&] { plugin->handlePluginExceptionWithContext(std::runtime_error("boom"), command); },
       {"Cmd1", 9, "boom", false}},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(index++);
    // Each case starts without earlier answers, so exactly one must come from its own call.
    engine->clearScripts();
    c.send();
    lumora::dispatch::pumpUntil([&] { return !answers().empty(); });
    auto got = answers();
    // An assertion that ends the test, because the checks below index the first element.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].callbackId, c.expected.callbackId);
    EXPECT_EQ(got[0].status, c.expected.status);
    EXPECT_EQ(got[0].message, c.expected.message);
    EXPECT_EQ(got[0].keep, c.expected.keep);
  }
}

// The logged text shows the route: the error helper adds one "ERROR: " prefix, and the handlers
// without a context add "EXCEPTION: " or a second "ERROR: " to the message before passing it on.
TEST_F(FirebaseTest, ErrorHelpersLogThroughTheErrorHelper) {
  startPlugin();
  lumora::LogCapture log;
  plugin->sendPluginErrorWithMessage("refused", LMRInvokedUrlCommand(Value::array(), "Cmd1", "FirebasePlugin", "x"));
  plugin->handlePluginExceptionWithoutContext(std::runtime_error("thrown"));
  plugin->handlePluginErrorWithoutContext("failed");
  EXPECT_TRUE(log.contains("FirebasePlugin[native] ERROR: refused"));
  EXPECT_TRUE(log.contains("FirebasePlugin[native] ERROR: EXCEPTION: thrown"));
  EXPECT_TRUE(log.contains("FirebasePlugin[native] ERROR: ERROR: failed"));
}

TEST_F(FirebaseTest, RunOnMainThreadWaitsForTheWorkFromAnotherThread) {
  std::atomic<bool> ranOnMain{false}, returned{false};
  std::thread worker([&] {
    FirebasePlugin::runOnMainThread([&] { ranOnMain = lumora::dispatch::isMainThread(); });
    returned = true;
  });
  // The main thread must pump before joining: the worker is blocked until its work has run here,
  // so joining first would deadlock.
  lumora::dispatch::pumpUntil([&] { return returned.load(); });
  worker.join();
  EXPECT_TRUE(ranOnMain);
  bool inline_ = false;
  // Called on the main thread, the work runs before the call returns, with no pumping; queueing it
  // and waiting would block the thread meant to run it.
  FirebasePlugin::runOnMainThread([&] { inline_ = true; });
  EXPECT_TRUE(inline_);
}

TEST_F(FirebaseTest, SendCrashEndsTheProcessWithoutAnAnswer) {
  // The threadsafe style runs the death test in a freshly started copy of the test program instead
  // of continuing from a bare fork, which matters once other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  startPlugin();
  EXPECT_DEATH(plugin->sendCrash(LMRInvokedUrlCommand(Value::array(), "Cmd1", "FirebasePlugin", "sendCrash")),
               "Assertion failure in FirebasePlugin: NO");
}

}  // namespace
}  // namespace firebasetest
