// Named timers, and the logger plugin through which script writes to the log.
#include <gtest/gtest.h>

#include <regex>

#include "bridge/LMRTimer.h"
#include "platform/foundation/Log.h"

using lumora::LogCapture;

TEST(Timer, ItemLogsElapsedMillisecondsWithSixDecimals) {
  LMRTimerItem item("Plugin");
  item.ended = item.started + std::chrono::microseconds(1500);
  LogCapture log;
  item.log();
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[LMRTimer][Plugin] 1.500000ms"});
}

TEST(Timer, NamesMatchWithoutCaseAndMisuseIsLogged) {
  LMRTimer::clearAll();
  LogCapture log;
  LMRTimer::start("TotalPluginStartup");
  LMRTimer::start("TOTALPLUGINSTARTUP");  // already running: keeps the first
  LMRTimer::stop("totalpluginstartup");
  LMRTimer::stop("TotalPluginStartup");  // gone now
  LMRTimer::stop("Unknown");

  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Timer called 'TOTALPLUGINSTARTUP' already exists.");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[LMRTimer\]\[TotalPluginStartup\] \d+\.\d{6}ms)")))
      << lines[1];
  EXPECT_EQ(lines[2], "Timer called 'TotalPluginStartup' does not exist.");
  EXPECT_EQ(lines[3], "Timer called 'Unknown' does not exist.");
}

TEST(Timer, ClearAllForgetsSilently) {
  LogCapture log;
  LMRTimer::start("a");
  LMRTimer::clearAll();
  EXPECT_TRUE(log.lines().empty());
  LMRTimer::stop("a");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Timer called 'a' does not exist."});
}
