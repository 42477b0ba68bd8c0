// A crash and the launch after it, with the real `lumora run`: the first page asks
// whether the previous run crashed (no) and calls sendCrash, which ends the process;
// the second run's page is told that the previous one crashed, and the report waits
// in the app's container.
#include <gtest/gtest.h>

#include <filesystem>

#include "bridge/LMRWebViewEngineRegistry.h"
#include "support/RunCommand.h"
#include "support/RunningApp.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

using lumora::test::shellQuoted;

TEST(CrashE2E, SendCrashEndsTheRunAndTheNextLaunchKnowsItCrashed) {
  if (!fs::exists(lumora::test::lumoraProgram())) GTEST_SKIP() << "the lumora program is not built";
  if (!LMRWebViewEngineRegistry::shared().classNamed("LMRWebViewEngine")) GTEST_SKIP() << "no web view engine";
  lumora::test::TempDir dir;
  const std::string app = dir.file("Crashy");
  auto created = lumora::test::runCommand(shellQuoted(lumora::test::lumoraProgram()) + " create " + shellQuoted(app) +
                                          " --id org.lumora.crashy --name Crashy 2>&1");
  ASSERT_EQ(created.status, 0) << created.out;
  std::string page = dir.read("Crashy/www/index.html");
  auto body = page.find("<body>");
  ASSERT_NE(body, std::string::npos);
  page.insert(body + 6, R"(<script>
    document.addEventListener('deviceready', function () {
      FirebasePlugin.didCrashOnPreviousExecution(function (crashed) {
        console.log('previous run crashed: ' + crashed);
        if (!crashed) FirebasePlugin.setCrashlyticsCustomKey('step', 'checkout', function () {
          FirebasePlugin.sendCrash();
        });
      }, function (error) { console.log('failed: ' + error); });
    });
  </script>)");
  dir.write("Crashy/www/index.html", page);

  const std::string run = "timeout 120 " + shellQuoted(lumora::test::lumoraProgram()) + " run " + shellQuoted(app) + " --data-dir " +
                          shellQuoted(dir.file("data"));
  auto first = lumora::test::runCommand(run + " --quit-after 30 2>" + shellQuoted(dir.file("first.err")));
  EXPECT_NE(first.out.find("[log] previous run crashed: false"), std::string::npos) << first.out;
  EXPECT_NE(first.status, 0) << "sendCrash ends the process";
  EXPECT_NE(dir.read("first.err").find("*** Assertion failure in FirebasePlugin: NO"), std::string::npos);

  auto second = lumora::test::runCommand(run + " --quit-after 3 2>" + shellQuoted(dir.file("second.err")));
  EXPECT_EQ(second.status, 0) << dir.read("second.err");
  EXPECT_NE(second.out.find("[log] previous run crashed: true"), std::string::npos) << second.out;

  // The crash report of the first run, with the key set before the crash.
  int crashes = 0;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir.file("data"), ec)) {
    if (entry.path().filename().string().rfind("crash-", 0) != 0) continue;
    auto report = lumora::parseJson(dir.read(fs::relative(entry.path(), dir.path()).string())).value_or(nullptr);
    EXPECT_EQ(report["signalName"], "SIGABRT");
    EXPECT_EQ(report["customKeys"], lumora::Value({{"step", "checkout"}}));
    ++crashes;
  }
  EXPECT_EQ(crashes, 1);
}

}  // namespace
