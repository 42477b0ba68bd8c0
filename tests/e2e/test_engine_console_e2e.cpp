// The page's console reaches `lumora run`'s standard output whichever engine the app
// chooses: the built-in one and the local-server one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/LMRWebViewEngineRegistry.h"
#include "support/RunCommand.h"
#include "support/RunningApp.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {


using lumora::test::shellQuoted;

// Runs `lumora` with a time limit; standard error is left out.
lumora::test::CommandOutcome runLumora(const std::string& arguments, const lumora::test::TempDir& dir) {
  // The redirection relies on a shell, so the program and file paths are quoted here, while
  // `arguments` goes in as it stands and callers quote their own paths. A run that hangs is ended
  // by `timeout` with a non-zero status, which the status checks below report. Each call
  // overwrites stderr.txt, so the file holds the last run only.
  return lumora::test::runCommand("timeout 120 " + shellQuoted(lumora::test::lumoraProgram()) + " " + arguments + " 2>" +
                                  shellQuoted(dir.file("stderr.txt")));
}

// A newline at the end adds no empty entry: "a\nb\n" gives two lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Inserts `addition` right after the first `after` in the file; false when not found.
bool insertAfter(const lumora::test::TempDir& dir, const std::string& file, const std::string& after,
                 const std::string& addition) {
  std::string text = dir.read(file);
  auto at = text.find(after);
  if (at == std::string::npos) return false;
  text.insert(at + after.size(), addition);
  dir.write(file, text);
  return true;
}

TEST(EngineConsole, ThePagesConsoleReachesStandardOutputInBothEngines) {
  if (!fs::exists(lumora::test::lumoraProgram())) GTEST_SKIP() << "the lumora program is not built";
  for (const char* engine : {"LMRWebViewEngine", "LMRWKWebViewEngine"}) {
    SCOPED_TRACE(engine);
    // A missing engine fails the test but does not end it, so the other engine still gets its
    // turn.
    if (!LMRWebViewEngineRegistry::shared().classNamed(engine)) {
      ADD_FAILURE() << "no engine " << engine;
      continue;
    }
    // A new directory for each engine keeps one pass's project and data out of the next.
    lumora::test::TempDir dir;
    const std::string app = dir.file("Hello");
    auto created = runLumora("create " + shellQuoted(app) + " --id org.lumora.console --name Hello", dir);
    ASSERT_EQ(created.status, 0);
    // Asserted because, without the inserted preference, the run would use whatever engine the
    // created project defaults to and could pass without testing this one.
    ASSERT_TRUE(insertAfter(dir, "Hello/config.xml", "<content src=\"index.html\" />",
                            std::string("\n    <preference name=\"LumoraWebViewEngine\" value=\"") + engine + "\" />"));
    ASSERT_TRUE(insertAfter(dir, "Hello/www/index.html", "<body>",
                            "<script>console.info('info', 1); console.warn({a: [1, 2]}); "
                            "console.error('error line');</script>"));

    auto run = runLumora("run " + shellQuoted(app) + " --data-dir " + shellQuoted(dir.file("data")) + " --quit-after 1",
                         dir);
    ASSERT_EQ(run.status, 0) << dir.read("stderr.txt");
    auto lines = linesOf(run.out);
    // Whole lines are compared, but in no set order and with other output allowed between them.
    // The deviceready line is not logged by the inserted script; it has to come from the created
    // project itself.
    for (const char* expected : {"[log] deviceready", "[info] info 1", "[warn] {\"a\":[1,2]}", "[error] error line"}) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected << "\n" << run.out;
    }
  }
}

}  // namespace
