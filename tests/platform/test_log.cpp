/*
 * Checks that a LogCapture records formatted and plain lines from any thread, matches them whole,
 * and, while nested inside another capture, keeps its lines from the outer one.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/foundation/Log.h"

using namespace lumora;

TEST(Log, CaptureRecordsExactLinesFromAnyThread) {
  LogCapture outer;
  {
    LogCapture inner;
    logf("Invalid callback id received by {}", "sendPluginResult");
    std::thread([] { logLine("from a thread"); }).join();
    EXPECT_TRUE(inner.contains("Invalid callback id received by sendPluginResult"));
    EXPECT_TRUE(inner.contains("from a thread"));
    // contains compares the whole line, so a mere beginning does not match.
    EXPECT_FALSE(inner.contains("from a"));
  }
  logLine("after");
  EXPECT_EQ(outer.lines(), std::vector<std::string>{"after"});
}
