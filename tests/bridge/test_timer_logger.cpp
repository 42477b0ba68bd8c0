// Named timers, and the logger plugin through which script writes to the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include "bridge/LMRCommandQueue.h"
#include "bridge/LMRTimer.h"
#include "bridge/LMRViewController.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "support/RecordingEngine.h"

using lumora::LogCapture;

TEST(Timer, ItemLogsElapsedMillisecondsWithSixDecimals) {
  LMRTimerItem item("Plugin");
  // The end is set by hand rather than taken from the clock, which makes the text exact: 1500
  // microseconds are 1.5 ms, printed as 1.500000.
  item.ended = item.started + std::chrono::microseconds(1500);
  LogCapture log;
  item.log();
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[LMRTimer][Plugin] 1.500000ms"});
}

TEST(Timer, NamesMatchWithoutCaseAndMisuseIsLogged) {
  // Timers are reached through static functions and so are shared by the whole process; one left
  // over under the same name would change the lines below.
  LMRTimer::clearAll();
  LogCapture log;
  LMRTimer::start("TotalPluginStartup");
  LMRTimer::start("TOTALPLUGINSTARTUP");  // already running: keeps the first
  // Finds the timer in spite of the different case, but the line it logs carries the spelling
  // given to the first start.
  LMRTimer::stop("totalpluginstartup");
  LMRTimer::stop("TotalPluginStartup");  // gone now
  LMRTimer::stop("Unknown");

  std::vector<std::string> lines = log.lines();
  // Five calls give four lines, because a start that succeeds logs nothing.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Timer called 'TOTALPLUGINSTARTUP' already exists.");
  // The elapsed time differs from run to run, so only its form is checked.
  EXPECT_THAT(lines[1], ::testing::MatchesRegex(R"(\[LMRTimer\]\[TotalPluginStartup\] [0-9]+\.[0-9]{6}ms)"));
  EXPECT_EQ(lines[2], "Timer called 'TotalPluginStartup' does not exist.");
  EXPECT_EQ(lines[3], "Timer called 'Unknown' does not exist.");
}

TEST(Timer, ClearAllForgetsSilently) {
  LogCapture log;
  LMRTimer::start("a");
  LMRTimer::clearAll();
  EXPECT_TRUE(log.lines().empty());
  // Logs that the timer is missing, which proves that clearAll removed it and did not merely keep
  // quiet.
  LMRTimer::stop("a");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Timer called 'a' does not exist."});
}

TEST(Logger, LogLevelWritesScriptLinesThroughTheBridge) {
  auto controller = LMRViewController::create();
  auto engine = std::make_shared<lumora::test::RecordingEngine>();
  controller->setWebViewEngine(engine);
  // The commands below name the service "Console", so this also relies on plugin names matching
  // without regard to case.
  controller->mapPluginName("console", "LMRLogger");

  struct Case {
    lumora::Value arguments;
    std::string line;
  };
  // The first argument is the level, the second the message. Exactly "LOG" drops the prefix, while
  // "log" keeps it. A message that is not a string is written as JSON, and a missing one as null.
  const std::vector<Case> cases = {
      {{"WARN", "hello"}, "WARN: hello"},
      {{"LOG", "hello"}, "hello"},
      {{"log", "hello"}, "log: hello"},
      {{"ERROR", {{"code", 3}}}, R"(ERROR: {"code":3})"},
      {{"LOG"}, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    // Made anew for each case, so the list compared below holds the lines of that case alone.
    LogCapture log;
    EXPECT_TRUE(controller->commandQueue()->execute(
        LMRInvokedUrlCommand(c.arguments, "Console1", "Console", "logLevel")));
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
  }
  // Lets queued work run first, so that an empty script list is not just a result still waiting
  // for its turn.
  lumora::dispatch::pumpPending();
  EXPECT_TRUE(engine->scripts().empty());  // no result goes back to script
}
