// The offline crash reporter: reports with their context, the log kept to its last
// 64 KiB, nothing recorded while collection is off, and the real handler of fatal
// signals (in a child process) leaving a report and the marker the next start reads,
// then handing the signal to whoever handled it before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>

#include "platform/firebase/Crashlytics.h"
#include "support/TempDir.h"

using lumora::Value;
using lumora::firebase::ExceptionModel;
using lumora::firebase::LocalCrashlytics;

namespace {

TEST(CrashlyticsTest, ReportsCarryCustomKeysUserIdAndTheLastLogLines) {
  lumora::test::TempDir dir;
  LocalCrashlytics crashlytics(dir.file("Crashlytics"));
  EXPECT_FALSE(crashlytics.didCrashDuringPreviousExecution());
  crashlytics.setCustomValue(3, "level");
  crashlytics.setCustomValue("blue", "theme");
  crashlytics.setUserID("user-1");
  crashlytics.log("first line");
  crashlytics.recordError("Something failed", 0, Value::object());
  crashlytics.recordExceptionModel(ExceptionModel{
      "Uncaught Javascript exception", "boom", {{"f", "app.js", 10}, {"g", "lib.js", 20}}});

  auto reports = crashlytics.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0]["type"], "error");
  EXPECT_EQ(reports[0]["domain"], "Something failed");
  EXPECT_EQ(reports[0]["code"], 0);
  EXPECT_EQ(reports[0]["customKeys"], Value({{"level", 3}, {"theme", "blue"}}));
  EXPECT_EQ(reports[0]["userId"], "user-1");
  EXPECT_EQ(reports[0]["logs"], Value::array({"first line"}));
  EXPECT_EQ(reports[1]["type"], "exception");
  EXPECT_EQ(reports[1]["reason"], "boom");
  EXPECT_EQ(reports[1]["frames"], Value::array({Value{{"symbol", "f"}, {"file", "app.js"}, {"line", 10}},
                                                Value{{"symbol", "g"}, {"file", "lib.js"}, {"line", 20}}}));

  // 100 lines of 1 KiB: only the last 64 KiB stay.
  for (int i = 0; i < 100; ++i) {
    std::string line = std::to_string(i);
    line.resize(1024, '.');
    crashlytics.log(line);
  }
  auto logs = crashlytics.context()["logs"];
  EXPECT_EQ(logs.size(), 64u);
  EXPECT_EQ(logs.back().get<std::string>().substr(0, 2), "99");

  LocalCrashlytics off(dir.file("Off"), false);
  off.log("x");
  off.recordError("ignored", 1, nullptr);
  EXPECT_TRUE(off.reports().empty());
  EXPECT_TRUE(off.context()["logs"].empty());
}

// A handler that was there before ours: it leaves a file and ends the process.
void previousHandler(int, siginfo_t*, void*) {
  const char* path = getenv("LUMORA_PREVIOUS_HANDLER_FILE");
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) close(fd);
  _exit(42);
}

void crashIn(const std::string& folder, bool withPreviousHandler, int sig) {
  if (withPreviousHandler) {
    struct sigaction action {};
    action.sa_sigaction = previousHandler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  } else {
    // The default action comes before us (a sanitizer build has a handler of its own here).
    signal(sig, SIG_DFL);
  }
  LocalCrashlytics crashlytics(folder);
  crashlytics.installCrashHandler();
  crashlytics.setCustomValue("checkout", "screen");
  crashlytics.log("about to crash");
  if (sig == SIGSEGV) {
    // A real fault: a store to a page that may not be written (a null store would be
    // stopped by the undefined-behaviour checks before it faults).
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) *static_cast<volatile int*>(page) = 1;
  }
  raise(sig);
}

TEST(CrashlyticsTest, AFatalSignalLeavesAReportAndAMarkerAndReachesThePreviousHandler) {
  struct Case {
    const char* name;
    int sig;
    bool previous;
  } cases[] = {{"abort, default action", SIGABRT, false},
               {"fault, default action", SIGSEGV, false},
               {"abort, earlier handler", SIGABRT, true},
               {"fault, earlier handler", SIGSEGV, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lumora::test::TempDir dir;
    const std::string folder = dir.file("Crashlytics");
    setenv("LUMORA_PREVIOUS_HANDLER_FILE", dir.file("previous-ran").c_str(), 1);
    if (c.previous) {
      EXPECT_EXIT(crashIn(folder, true, c.sig), testing::ExitedWithCode(42), "");
      EXPECT_TRUE(std::filesystem::exists(dir.file("previous-ran")));
    } else {
      EXPECT_EXIT(crashIn(folder, false, c.sig), testing::KilledBySignal(c.sig), "");
    }
    LocalCrashlytics next(folder);
    EXPECT_TRUE(next.didCrashDuringPreviousExecution());
    EXPECT_FALSE(std::filesystem::exists(next.markerFile())) << "the marker is taken at start";
    auto reports = next.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["type"], "crash");
    EXPECT_EQ(reports[0]["signal"], c.sig);
    EXPECT_EQ(reports[0]["customKeys"], Value({{"screen", "checkout"}}));
    EXPECT_EQ(reports[0]["logs"], Value::array({"about to crash"}));
    EXPECT_FALSE(LocalCrashlytics(folder).didCrashDuringPreviousExecution()) << "one crash, one launch told";
  }
}

}  // namespace
